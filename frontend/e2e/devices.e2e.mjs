// Browser tests of the devices page against the running program and its
// simulated fleet (tests/e2e/run-browser-tests). The fleet is the simulator's
// round robin over its profiles on 10.250.0.2-10.250.0.10, plus a sensor on
// 10.250.0.12 in a process of its own (TAMRIX_STOPPABLE_PID) that one test stops.
//
// Used by run.mjs (run(ctx)); can also run alone: TAMRIX_URL=... node e2e/devices.e2e.mjs
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { baseUrl, launch } from './browser.mjs';
import { artifactsDir, createHarness } from './harness.mjs';

/** What the simulated fleet reports, by application name; `name` is the device's own name, the card's title. */
export const FLEET = {
  Relay2PM: { ip: '10.250.0.2', id: '027a0afa0002', name: 'Kitchen relay', model: 'TRX-R2PM-EU', badges: ['Gen 2', 'LAN', 'MQTT'], rows: ['wifi', 'switch:0', 'switch:1', 'input:0', 'input:1'] },
  PlugS: { ip: '10.250.0.3', id: '027a0afa0003', name: '', model: 'TRX-PLG-S3', badges: ['Gen 3', 'LAN', 'Matter'], rows: ['wifi', 'switch:0'] },
  Dimmer: { ip: '10.250.0.4', id: '027a0afa0004', name: 'Hall dimmer', model: 'TRX-DIM1-G3', badges: ['Gen 3', 'LAN', 'Auth'], rows: ['wifi', 'light:0', 'input:1'] },
  RGBW: { ip: '10.250.0.5', id: '027a0afa0005', name: 'Shelf LEDs', model: 'TRX-RGBW-PM', badges: ['Gen 2', 'LAN', 'MQTT'], rows: ['wifi', 'rgbw:0', 'input:0'] },
  Cover2PM: { ip: '10.250.0.6', id: '027a0afa0006', name: 'Office blinds', model: 'TRX-CVR2-PM', badges: ['Gen 2', 'LAN'], rows: ['wifi', 'cover:0', 'cover:1', 'input:0', 'input:1', 'input:2', 'input:3'] },
  Meter3Phase: { ip: '10.250.0.7', id: '027a0afa0007', name: 'Main distribution', model: 'TRX-EM3-63A', badges: ['Gen 2', 'LAN', 'MQTT', 'Auth'], rows: ['eth', 'em:0', 'temperature:0'] },
  MeterDual: { ip: '10.250.0.8', id: '027a0afa0008', name: '', model: 'TRX-EM1-2C', badges: ['Gen 2', 'LAN'], rows: ['wifi', 'em1:0', 'em1:1'] },
  PowerMini: { ip: '10.250.0.9', id: '027a0afa0009', name: '', model: 'TRX-PM1-MINI', badges: ['Gen 3', 'LAN', 'Matter'], rows: ['wifi', 'em:0'] },
  Input4: { ip: '10.250.0.10', id: '027a0afa000a', name: 'Plant room inputs', model: 'TRX-IN4-DC', badges: ['Gen 2', 'LAN', 'MQTT'], rows: ['wifi', 'temperature:100', 'input:0', 'input:1', 'input:2', 'input:3'] },
  HTSensor: { ip: '10.250.0.12', id: '027a0afa000c', name: 'Archive room', model: 'TRX-HT-G3', badges: ['Gen 3', 'LAN', 'Auth'], rows: ['wifi', 'temperature:0', 'humidity:0'] },
};
export const title = (app) => FLEET[app].name || app;

// Model descending in the browser's collation: digits before letters.
export const GRID_ORDER = ['RGBW', 'Relay2PM', 'PowerMini', 'PlugS', 'Input4', 'HTSensor', 'Meter3Phase', 'MeterDual', 'Dimmer', 'Cover2PM'];

const VIEWPORTS = { desktop: { width: 1280, height: 800 }, phone: { width: 390, height: 844 } };

const card = (page, app) => page.locator(`[data-slot="device-card"][data-device-id="${FLEET[app].id}"]`);
const dialog = (page) => page.getByTestId('device-detail-dialog');
const toast = (page, text) => page.locator('[data-sonner-toast]', { hasText: text });

// axe-core, run inside the page: the findings that keep someone from using it.
const require = createRequire(import.meta.url);
const AXE_SOURCE = readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');
export async function seriousA11yFindings(page, selector) {
  if (!(await page.evaluate(() => 'axe' in window))) await page.addScriptTag({ content: AXE_SOURCE });
  const result = await page.evaluate((sel) => window.axe.run(sel ? document.querySelector(sel) : document, { resultTypes: ['violations'] }), selector);
  return result.violations
    .filter((v) => v.impact === 'serious' || v.impact === 'critical')
    .map((v) => `${v.id} (${v.impact}): ${v.nodes.slice(0, 3).map((n) => n.target.join(' ')).join(', ')}`);
}


/** The page's counts as numbers (the count buttons show them with the language's digit grouping). */
async function statCounts(page) {
  return page.evaluate(() => {
    const n = (slot) => {
      const el = document.querySelector(`[data-slot="${slot}"]`);
      return Number(((el?.querySelector('[data-slot="count"]') ?? el)?.textContent ?? '0').replace(/\D/g, '') || 0);
    };
    return { total: n('stat-total'), online: n('stat-online'), offline: n('stat-offline') };
  });
}

/**
 * Opens the devices page and waits until the whole fleet is listed. The
 * program's first scan may still run when the page loads; Refresh is pressed
 * until every device is there (bounded).
 */
export async function openFleet(page, base, check) {
  await page.goto(`${base}devices`);
  // Counted by the page's total: only the cards near the viewport are in the document.
  const total = page.locator('[data-slot="stat-total"]');
  const deadline = Date.now() + 60_000;
  for (;;) {
    await page.locator('[data-slot="device-grid"]:not([data-state="loading"])').waitFor();
    if (Number(await total.textContent()) >= GRID_ORDER.length) break;
    check(Date.now() < deadline, `fleet not listed in time: ${await total.textContent()} devices`);
    await page.waitForTimeout(1000);
    await page.getByRole('button', { name: 'Refresh' }).click();
  }
  await page.locator('[data-slot="device-card"]').first().waitFor();
}

export async function run({ test, check, base, artifacts }) {
  const shot = (page, name) => page.screenshot({ path: join(artifacts, `${name}.png`) });
  let sensorStoppedAt = 0;
  const stopSensor = () => {
    const pid = Number(process.env.TAMRIX_STOPPABLE_PID);
    if (!sensorStoppedAt && pid > 0) {
      process.kill(pid, 'SIGTERM');
      sensorStoppedAt = Date.now();
    }
  };

  // The program under test is built without a report address, which keeps
  // Report disabled (backup.e2e.mjs checks that): here its build facts say it
  // has one, so that the report dialog can be driven against the real route.
  async function reportingBuild(page) {
    await page.route('**/api/build', async (route) => {
      const reply = await route.fetch();
      const body = await reply.json();
      await route.fulfill({ response: reply, json: { ...body, data: { ...body.data, report_address: true } } });
    });
    return page;
  }

  async function withPage(fn, viewport = VIEWPORTS.desktop, locale = 'en-US') {
    const browser = await launch({ viewport, locale });
    try {
      await fn(await reportingBuild(await browser.context.newPage()));
    } finally {
      await browser.close();
    }
  }

  /**
   * A state already shot at desktop width in English, shot again at phone
   * width, and at both widths in a Chinese browser: `name`-phone,
   * `name`-zh-desktop and `name`-zh-phone. `show` brings a fresh page into the state.
   */
  async function shotElsewhere(name, show) {
    for (const [suffix, viewport, locale] of [['phone', VIEWPORTS.phone, 'en-US'], ['zh-desktop', VIEWPORTS.desktop, 'zh-CN'], ['zh-phone', VIEWPORTS.phone, 'zh-CN']]) {
      await withPage(async (page) => {
        await show(page);
        const lang = await page.evaluate(() => document.documentElement.lang);
        check(lang === (locale === 'zh-CN' ? 'zh-CN' : 'en'), `${name}-${suffix} in ${locale}: the page's language is ${lang}`);
        await page.waitForTimeout(400); // let an entry animation finish
        await shot(page, `${name}-${suffix}`);
      }, viewport, locale);
    }
  }

  await test('devices: a scan lists the fleet as cards with titles, badges and component rows', async () => {
    await withPage(async (page) => {
      await page.goto(`${base}devices`);
      // The program's own first scan has just run (or still runs): a scan now does not run, and says so.
      await page.locator('[data-slot="device-grid"]:not([data-state="loading"])').waitFor();
      await page.getByRole('button', { name: 'Scan LAN' }).click();
      const notRun = page.locator('[data-sonner-toast][data-type="info"]');
      await notRun.waitFor();
      const said = await notRun.textContent();
      // A running scan is pointed to (the header shows it); a refused one says when a scan is possible.
      check(said === 'A scan is running; its progress is shown at the top.' || /^A scan ran a moment ago; (the next one is possible at \d\d:\d\d\.|try again in a minute or two\.)$/.test(said), `scan not run: ${said}`);
      check((await toast(page, 'LAN scan completed.').count()) === 0, 'no success toast for a scan that did not run');
      await openFleet(page, base, check);

      const titles = await page.locator('[data-slot="card-title"]').allTextContents();
      check(JSON.stringify(titles) === JSON.stringify(GRID_ORDER.map(title)), `grid order ${titles}`);
      const counts = await statCounts(page);
      check(counts.total === GRID_ORDER.length && counts.online === GRID_ORDER.length && counts.offline === 0, `stats ${JSON.stringify(counts)}`);

      for (const [app, d] of Object.entries(FLEET)) {
        const c = card(page, app);
        const badges = (await c.locator('[data-slot="card-badge"]').allTextContents()).map((b) => b.trim());
        check(JSON.stringify(badges) === JSON.stringify(d.badges), `${app} badges ${badges}`);
        const rows = await c.locator('[data-component]').evaluateAll((els) => els.map((e) => e.getAttribute('data-component')));
        check(JSON.stringify(rows) === JSON.stringify(d.rows), `${app} rows ${rows}`);
        check((await c.locator('[data-slot="card-id"]').textContent()) === d.id, `${app} id`);
        check((await c.locator('[data-slot="card-subtitle"]').textContent()) === `${d.model} · ${app}`, `${app} subtitle`);
        check((await c.getAttribute('data-online')) === 'true', `${app} online`);
        check((await c.locator('[data-slot="card-web-link"]').getAttribute('href')) === `http://${d.ip}`, `${app} link`);
      }
      // A few values as the operator reads them.
      const relay = card(page, 'Relay2PM');
      const relayMetrics = relay.locator('[data-component="switch:0"] [data-slot="metric"]');
      check((await relayMetrics.allTextContents()).join('·').includes('118.4 W·231 V·0.54 A·15.235 kWh'), 'relay metrics');
      // The dots between the values are drawn by the style sheet, none after the last.
      const dots = await relayMetrics.evaluateAll((els) => els.map((e) => getComputedStyle(e, '::after').content));
      check(dots.slice(0, -1).every((c) => c.includes('·')) && !dots.at(-1).includes('·'), `metric separators ${dots}`);
      check((await card(page, 'Relay2PM').locator('[data-marker="update"]').count()) === 1, 'relay update marker');
      check((await card(page, 'RGBW').locator('[data-marker="restart"]').count()) === 1, 'rgbw restart marker');
      check((await card(page, 'Input4').locator('[data-component="input:3"]').textContent()).includes('12,345'), 'counter total');
      check((await card(page, 'Meter3Phase').locator('[data-component="em:0"]').textContent()).includes('594.0 W'), 'three-phase power');
      check((await card(page, 'Meter3Phase').locator('[data-component="em:0"] [data-slot="metric"]').first().getAttribute('title')) === 'Phase A', 'phase named');

      // The sensor stops answering now; the last test looks for it offline.
      stopSensor();
    });
  });

  await test('devices: a card click opens the dialog and each tab shows the device', async () => {
    await withPage(async (page) => {
      await openFleet(page, base, check);
      const d = FLEET.Relay2PM;
      const detail = page.waitForResponse((r) => r.url().endsWith(`/api/devices/${d.id}`));
      await card(page, 'Relay2PM').locator('[data-slot="card-title"]').click();
      check((await (await detail).json()).code === 200, 'detail reply');
      const dlg = dialog(page);
      await dlg.waitFor();
      check((await dlg.getByRole('heading').textContent()) === 'Kitchen relay', 'dialog title');
      check((await dlg.locator('[data-slot="dialog-subtitle"]').textContent()) === `TRX-R2PM-EU · Relay2PM · ${d.id}`, 'dialog subtitle');
      const fieldText = async () => (await dlg.locator('[data-slot="info-field"]').allTextContents()).join('\n');

      let text = await fieldText();
      for (const part of [d.id, 'TRX-R2PM-EU', 'Gen 2', d.ip]) check(text.includes(part), `overview lacks ${part}: ${text}`);

      await dlg.getByRole('tab', { name: /^Components/ }).click();
      const rows = await dlg.locator('[role="tabpanel"] [data-component]').evaluateAll((els) => els.map((e) => e.getAttribute('data-component')));
      check(JSON.stringify(rows) === JSON.stringify(d.rows), `dialog rows ${rows}`);
      check((await dlg.locator('[data-slot="component-count"]').textContent()) === '4', 'component count');

      await dlg.getByRole('tab', { name: 'Network' }).click();
      text = await fieldText();
      for (const part of ['SiteNet', d.ip, '027A0AFA0002', 'Good', '-58 dBm']) check(text.includes(part), `network lacks ${part}: ${text}`);
      const tiles = await dlg.locator('[data-slot="connectivity-tile"]').allTextContents();
      check(tiles.join('|') === 'Tamrix CloudConnected|MQTTConnected|WebSocketDisconnected|MatterDisconnected', `tiles ${tiles}`);

      await dlg.getByRole('tab', { name: 'System' }).click();
      text = await fieldText();
      for (const part of ['20240611-101500/1.4.2-g3c1f0e2', '1.5.0', '118.2 KB / 262.1 KB', 'Config rev.14', 'Last reset reason3']) {
        check(text.includes(part), `system lacks ${part}: ${text}`);
      }

      await dlg.getByRole('tab', { name: 'Raw Data' }).click();
      const raw = JSON.parse(await dlg.locator('[data-slot="raw-json"]').textContent());
      check(raw.id === d.id && raw.tamrix_status['switch:0'].output === true && raw.tamrix_setting.wifi.sta.ipv4mode === 'dhcp', 'raw record');

      await page.keyboard.press('Escape');
      await dlg.waitFor({ state: 'detached' });
    });
  });

  await test('devices: the report dialog refuses a blank address', async () => {
    await withPage(async (page) => {
      await openFleet(page, base, check);
      const posts = [];
      page.on('request', (req) => req.method() === 'POST' && posts.push(req.url()));
      await page.getByRole('button', { name: 'Report' }).click();
      const dlg = page.getByTestId('report-dialog');
      await dlg.waitFor();
      await dlg.getByPlaceholder('Enter your email address').fill('   ');
      await dlg.getByRole('button', { name: 'Report' }).click();
      await toast(page, 'Email is required.').waitFor();
      check(posts.length === 0, `nothing sent: ${posts}`);
      check(await dlg.isVisible(), 'dialog stays open');
      await shot(page, 'devices-report-desktop');
      await dlg.getByRole('button', { name: 'Cancel' }).click();
      await dlg.waitFor({ state: 'detached' });
    });
  });

  await test('devices: the language switch changes the page texts', async () => {
    await withPage(async (page) => {
      await openFleet(page, base, check);
      await page.getByRole('button', { name: 'Language' }).click();
      await page.getByRole('menuitemradio', { name: '简体中文' }).click();
      await page.getByRole('button', { name: '扫描局域网' }).waitFor();
      const stats = await page.locator('[data-slot="device-stats"]').textContent();
      check(stats.startsWith(`设备总数: ${GRID_ORDER.length}|`), `stats ${stats}`);
      check((await page.locator('[data-slot="stat-online"]').getAttribute('title')) === `${GRID_ORDER.length} 台在线`, 'online count named in Chinese');
      const relay = card(page, 'Relay2PM');
      check((await relay.locator('[data-component="switch:0"] [data-slot="row-title"]').textContent()) === '通道 0', 'row title in Chinese');
      check((await relay.locator('[data-slot="card-status"]').textContent()) === '在线', 'online pill in Chinese');
      await page.getByPlaceholder('搜索设备…').waitFor();
      check((await relay.locator('[data-slot="card-badge"]').first().textContent()) === '第 2 代', 'generation badge in Chinese');
      await card(page, 'Cover2PM').locator('[data-slot="card-title"]').click();
      await dialog(page).getByRole('tab', { name: '原始JSON' }).waitFor();
      await shot(page, 'device-dialog-zh-desktop');
    });
  });

  await test('devices: search, status filter and sort narrow the grid and live in the address', async () => {
    await withPage(async (page) => {
      await openFleet(page, base, check);
      const titles = () => page.locator('[data-slot="card-title"]').allTextContents();
      const search = page.getByRole('searchbox', { name: 'Search devices…' });
      await search.fill('KITCHEN');
      await page.waitForFunction(() => document.querySelectorAll('[data-slot="device-card"]').length === 1);
      check(JSON.stringify(await titles()) === '["Kitchen relay"]', `by name: ${await titles()}`);
      check((await page.locator('[data-slot="results-summary"]').textContent()) === `Showing 1 of ${GRID_ORDER.length} devices`, 'summary');
      for (const [q, app] of [['10.250.0.8', 'MeterDual'], ['027a0afa0009', 'PowerMini'], ['trx-plg', 'PlugS'], ['cover2', 'Cover2PM']]) {
        await search.fill(q);
        await page.waitForFunction((id) => {
          const cards = document.querySelectorAll('[data-slot="device-card"]');
          return cards.length === 1 && cards[0].getAttribute('data-device-id') === id;
        }, FLEET[app].id);
      }
      await search.fill('no such device');
      await page.getByText('No matching devices').waitFor();
      await shot(page, 'devices-empty-search-desktop');

      await search.fill('');
      await page.getByLabel('Sort by', { exact: true }).selectOption('name_asc');
      await page.getByLabel('Status', { exact: true }).selectOption('online');
      const sorted = [...GRID_ORDER.map(title)].sort((a, b) => a.localeCompare(b, undefined, { sensitivity: 'base', numeric: true }));
      // Every device is online, so the count is right at once: the order follows when the page has drawn it.
      await page
        .waitForFunction((want) => JSON.stringify([...document.querySelectorAll('[data-slot="card-title"]')].map((el) => el.textContent)) === want, JSON.stringify(sorted), { timeout: 5_000 })
        .catch(() => {});
      check(JSON.stringify(await titles()) === JSON.stringify(sorted), `name order ${await titles()}`);
      check(new URL(page.url()).search === '?status=online&sort=name_asc', `address ${page.url()}`);

      // A reload (or a bookmark) keeps the choices.
      await page.goto(`${base}devices?q=relay&sort=name_desc`);
      await page.waitForFunction(() => document.querySelectorAll('[data-slot="device-card"]').length === 1);
      check((await search.inputValue()) === 'relay', 'search kept');
      check((await page.getByLabel('Sort by', { exact: true }).inputValue()) === 'name_desc', 'sort kept');
    });
  });

  await test('devices: a reload keeps the cards, the scroll position and the open dialog', async () => {
    await withPage(async (page) => {
      await openFleet(page, base, check);
      const scroller = page.locator('[data-slot="page-scroll"]');
      await scroller.evaluate((el) => (el.scrollTop = el.scrollHeight / 2));
      await page.waitForTimeout(500);
      // The card at the top edge of the scroller, and where the scroller stands.
      const position = () =>
        scroller.evaluate((el) => {
          const top = el.getBoundingClientRect().top;
          const first = [...document.querySelectorAll('[data-slot="device-card"]')].find((c) => c.getBoundingClientRect().bottom > top + 1);
          return { scrollTop: el.scrollTop, topCard: first?.getAttribute('data-device-id') };
        });
      const before = await position();
      check(before.scrollTop > 500, `the page scrolls on a phone: ${before.scrollTop}`);
      const reply = page.waitForResponse((r) => new URL(r.url()).pathname === '/api/devices');
      // A reload as the timer starts it: a pointer click would first scroll the button into view.
      await page.evaluate(() => document.querySelector('button[aria-label="Refresh"]').click());
      check((await page.locator('[data-slot="device-placeholder"]').count()) === 0, 'no placeholders while reloading');
      await reply;
      await page.waitForFunction(() => !document.querySelector('button[aria-label="Refresh"]').disabled);
      // Cards whose values changed may grow or shrink a little; the page stays where it was.
      const after = await position();
      check(after.topCard === before.topCard && Math.abs(after.scrollTop - before.scrollTop) < 100, `scroll position kept: ${JSON.stringify({ before, after })}`);

      // A reload while the dialog is open (as the 30 s timer does) leaves it open.
      await page.locator('[data-slot="device-card"]').first().locator('[data-slot="card-title"]').click();
      await dialog(page).waitFor();
      await page.evaluate(() => document.querySelector('button[aria-label="Refresh"]').click());
      await page.waitForTimeout(500);
      check(await dialog(page).isVisible(), 'dialog still open after a reload');
    }, VIEWPORTS.phone);
  });

  await test('devices: rows ahead of the view are drawn while idle, and every row that scrolls in shows all its cards', async () => {
    await withPage(async (page) => {
      await openFleet(page, base, check);
      // Idle: the rows below the view are built and shown ahead of the scroll.
      await page.waitForFunction(() => [...document.querySelectorAll('[data-slot="device-row"]')].every((r) => r.getAttribute('data-stage') === 'shown'));
      const rows = await page.locator('[data-slot="device-row"]').count();
      check(rows >= 3, `rows below the view are in the document: ${rows}`);

      // Scrolling down in steps: each row in view holds its cards, visible; every device is passed on the way.
      const seen = new Set();
      for (let step = 0; step < 60; step++) {
        const view = await page.evaluate(() => {
          const scroller = document.querySelector('[data-slot="page-scroll"]');
          const box = scroller.getBoundingClientRect();
          const columns = Number(document.querySelector('[data-slot="device-grid"]').getAttribute('data-columns'));
          const total = Number(document.querySelector('[data-slot="stat-total"]').textContent);
          const empty = [];
          const visible = [];
          for (const row of document.querySelectorAll('[data-slot="device-row"]')) {
            const r = row.getBoundingClientRect();
            const cards = [...row.querySelectorAll('[data-slot="device-card"]')];
            const inView = r.bottom > box.top && r.top < box.bottom;
            if (!inView) continue;
            const shownCards = cards.filter((c) => c.getBoundingClientRect().height > 0);
            const index = Number(row.getAttribute('data-index'));
            if (shownCards.length !== Math.min(columns, total - index * columns)) empty.push(index);
            for (const c of shownCards) visible.push(c.getAttribute('data-device-id'));
          }
          const atEnd = scroller.scrollTop + scroller.clientHeight >= scroller.scrollHeight - 1;
          scroller.scrollTop += 150;
          return { empty, visible, atEnd };
        });
        check(view.empty.length === 0, `rows in view without their cards at step ${step}: ${view.empty.join(', ')}`);
        for (const id of view.visible) seen.add(id);
        if (view.atEnd) break;
        await page.evaluate(() => new Promise((ok) => requestAnimationFrame(() => ok())));
      }
      const missing = GRID_ORDER.filter((app) => !seen.has(FLEET[app].id));
      check(missing.length === 0, `devices never shown while scrolling: ${missing.join(', ')}`);
    }, VIEWPORTS.phone);
  });

  await test('devices: focus moves into each dialog, stays there and goes back to its opener', async () => {
    await withPage(async (page) => {
      await openFleet(page, base, check);
      const inDialog = (testId) => page.evaluate((id) => document.querySelector(`[data-testid="${id}"]`)?.contains(document.activeElement) ?? false, testId);

      // Detail dialog, opened from the keyboard.
      const c = card(page, 'Dimmer').locator('[data-slot="card-title"]');
      await c.focus();
      await page.keyboard.press('Enter');
      await dialog(page).waitFor();
      check(await inDialog('device-detail-dialog'), 'focus inside the detail dialog');
      for (let i = 0; i < 12; i++) {
        await page.keyboard.press('Tab');
        check(await inDialog('device-detail-dialog'), `Tab ${i + 1} left the detail dialog`);
      }
      await page.keyboard.press('Shift+Tab');
      check(await inDialog('device-detail-dialog'), 'Shift+Tab left the detail dialog');
      // Tabs: arrow keys move the selection.
      await dialog(page).getByRole('tab', { name: 'Overview' }).focus();
      await page.keyboard.press('ArrowRight');
      check((await dialog(page).getByRole('tab', { name: /^Components/ }).getAttribute('aria-selected')) === 'true', 'arrow selects the next tab');
      const top = (await dialog(page).getByRole('heading').boundingBox()).y;
      await page.keyboard.press('End');
      check(Math.abs((await dialog(page).getByRole('heading').boundingBox()).y - top) < 1, 'the title keeps its place across tabs');
      await page.keyboard.press('Escape');
      await dialog(page).waitFor({ state: 'detached' });
      check((await c.evaluate((el) => el === document.activeElement)), 'focus back on the card');

      // Report dialog: focus in the labelled e-mail field, back on the button when it closes.
      const report = page.getByRole('button', { name: 'Report' });
      await report.focus();
      await page.keyboard.press('Enter');
      const dlg = page.getByTestId('report-dialog');
      await dlg.waitFor();
      check(await dlg.getByLabel('Email address').evaluate((el) => el === document.activeElement), 'focus on the e-mail field');
      for (let i = 0; i < 5; i++) {
        await page.keyboard.press('Tab');
        check(await inDialog('report-dialog'), `Tab ${i + 1} left the report dialog`);
      }
      await page.keyboard.press('Escape');
      await dlg.waitFor({ state: 'detached' });
      check(await report.evaluate((el) => el === document.activeElement), 'focus back on Report');
    });
  });

  await test('devices: no serious or critical accessibility finding on the page and its dialogs, in both languages', async () => {
    await withPage(async (page) => {
      await openFleet(page, base, check);
      const findings = [];
      for (const lang of ['en', 'zh']) {
        if (lang === 'zh') {
          await page.getByRole('button', { name: 'Language' }).click();
          await page.getByRole('menuitemradio', { name: '简体中文' }).click();
          await page.getByPlaceholder('搜索设备…').waitFor();
        }
        findings.push(...(await seriousA11yFindings(page)).map((f) => `${lang} page: ${f}`));
        await card(page, 'RGBW').locator('[data-slot="card-title"]').click();
        await dialog(page).waitFor();
        await page.waitForTimeout(400);
        for (const tab of ['overview', 'components', 'network', 'system', 'raw']) {
          await dialog(page).locator(`[data-tab="${tab}"]`).click();
          findings.push(...(await seriousA11yFindings(page, '[data-testid="device-detail-dialog"]')).map((f) => `${lang} detail ${tab}: ${f}`));
        }
        await page.keyboard.press('Escape');
        await dialog(page).waitFor({ state: 'detached' });
        await page.locator('button[aria-label="Report"], button[aria-label="上报"]').click();
        await page.getByTestId('report-dialog').waitFor();
        await page.waitForTimeout(400);
        findings.push(...(await seriousA11yFindings(page, '[data-testid="report-dialog"]')).map((f) => `${lang} report: ${f}`));
        await page.keyboard.press('Escape');
        await page.getByTestId('report-dialog').waitFor({ state: 'detached' });
      }
      check(findings.length === 0, `findings:\n${findings.join('\n')}`);
    });
  });

  await test('devices: screenshots of the page and the dialog at desktop and phone size', async () => {
    for (const [label, viewport] of Object.entries(VIEWPORTS)) {
      await withPage(async (page) => {
        await openFleet(page, base, check);
        await shot(page, `devices-page-${label}`);
        await card(page, 'RGBW').locator('[data-slot="card-title"]').click();
        const dlg = dialog(page);
        await dlg.waitFor();
        await page.waitForTimeout(400); // let the entry animation finish
        await shot(page, `device-dialog-${label}`);
        await dlg.getByRole('tab', { name: /^Components/ }).click();
        await shot(page, `device-dialog-components-${label}`);
        const box = await dlg.boundingBox();
        check(box.width <= viewport.width, `dialog fits the ${label} width`);
        // The same in Chinese.
        await page.keyboard.press('Escape');
        await dlg.waitFor({ state: 'detached' });
        await page.getByRole('button', { name: 'Language' }).click();
        await page.getByRole('menuitemradio', { name: '简体中文' }).click();
        await page.getByPlaceholder('搜索设备…').waitFor();
        await shot(page, `devices-page-zh-${label}`);
        await card(page, 'RGBW').locator('[data-slot="card-title"]').click();
        await dlg.waitFor();
        await page.waitForTimeout(400);
        await shot(page, `device-dialog-zh-${label}`);
      }, viewport);
    }
  });

  await test('devices: a burst of keys in the search box keeps every key, and the address follows', async () => {
    await withPage(async (page) => {
      await openFleet(page, base, check);
      const search = page.getByRole('searchbox', { name: 'Search devices…' });
      await search.focus();
      // Six keys sent at once, as a label scanner types: none waits for the page.
      await Promise.all([...'Kitche'].map((k) => page.keyboard.press(k)));
      check((await search.inputValue()) === 'Kitche', `box after the burst: ${await search.inputValue()}`);
      await page.waitForFunction(() => new URL(location.href).searchParams.get('q') === 'Kitche', null, { timeout: 5_000 });
      await page.waitForFunction(() => document.querySelectorAll('[data-slot="device-card"]').length === 1);
    });
  });

  await test('devices: the Ethernet meter shows its wired address and link, and no Wi-Fi signal', async () => {
    await withPage(async (page) => {
      await openFleet(page, base, check);
      const meter = card(page, 'Meter3Phase');
      check((await meter.locator('[data-component="eth"]').textContent()) === `Ethernet ${FLEET.Meter3Phase.ip}`, 'wired row on the card');
      check((await meter.locator('[data-component="wifi"]').count()) === 0, 'no Wi-Fi row');
      await meter.locator('[data-slot="card-title"]').click();
      const dlg = dialog(page);
      await dlg.getByRole('tab', { name: 'Network' }).click();
      const text = (await dlg.locator('[data-slot="info-field"]').allTextContents()).join('\n');
      for (const part of ['LinkEthernet', `Ethernet IP${FLEET.Meter3Phase.ip}`]) check(text.includes(part), `network lacks ${part}: ${text}`);
      for (const part of ['Wi-Fi', 'dBm', 'Signal']) check(!text.includes(part), `network shows ${part}: ${text}`);
      await shot(page, 'device-dialog-ethernet-desktop');
    });
    await shotElsewhere('device-dialog-ethernet', async (page) => {
      await page.goto(`${base}devices/${FLEET.Meter3Phase.id}`);
      await dialog(page).locator('[data-tab="network"]').click();
      await dialog(page).locator('[data-panel="network"] [data-slot="info-field"]').first().waitFor();
    });
  });

  await test('devices: the counts are buttons that filter the page', async () => {
    await withPage(async (page) => {
      await openFleet(page, base, check);
      const restart = page.locator('[data-slot="stat-restart"]');
      check((await restart.getAttribute('title')) === '1 restart required', `restart count ${await restart.getAttribute('title')}`);
      check((await restart.textContent()) === '1 Restart required', `restart button text ${await restart.textContent()}`);
      await restart.click();
      await page.waitForFunction(() => document.querySelectorAll('[data-slot="device-card"]').length === 1);
      check((await restart.getAttribute('aria-pressed')) === 'true', 'pressed');
      check(new URL(page.url()).searchParams.get('status') === 'restart', `address ${page.url()}`);
      check((await page.locator('[data-slot="card-title"]').textContent()) === title('RGBW'), 'the restart device');
      const update = page.locator('[data-slot="stat-update"]');
      const updates = Number((await update.getAttribute('title')).split(' ')[0]);
      await update.click();
      await page.waitForFunction((n) => document.querySelectorAll('[data-slot="device-card"]').length === n, updates);
      await update.click();
      await page.waitForFunction((n) => document.querySelectorAll('[data-slot="device-card"]').length >= n, Math.min(GRID_ORDER.length, 4));
      check(!new URL(page.url()).searchParams.has('status'), 'a second press clears the filter');
    });
  });

  await test('devices: each device has its own address that opens its dialog; back keeps the search', async () => {
    await withPage(async (page) => {
      const d = FLEET.Dimmer;
      await page.goto(`${base}devices/${d.id}`);
      await dialog(page).waitFor({ timeout: 30_000 });
      check((await dialog(page).getByRole('heading').textContent()) === title('Dimmer'), 'bookmarked dialog');
      await page.keyboard.press('Escape');
      await dialog(page).waitFor({ state: 'detached' });
      check(new URL(page.url()).pathname === '/devices', `closed address ${page.url()}`);

      await page.goto(`${base}devices?q=hall`);
      await page.waitForFunction(() => document.querySelectorAll('[data-slot="device-card"]').length === 1);
      await card(page, 'Dimmer').locator('[data-slot="card-title"]').click();
      await dialog(page).waitFor();
      check(page.url() === `${base}devices/${d.id}?q=hall`, `dialog address ${page.url()}`);
      await page.goBack();
      await dialog(page).waitFor({ state: 'detached' });
      check(page.url() === `${base}devices?q=hall`, `back to ${page.url()}`);
      check((await page.getByRole('searchbox').inputValue()) === 'hall', 'search kept');
    });
  });

  await test('devices: one Tab stop per card, arrows inside a card, "/" to the search, a skip link', async () => {
    await withPage(async (page) => {
      await openFleet(page, base, check);
      const focused = () => page.evaluate(() => {
        const el = document.activeElement;
        return { slot: el?.getAttribute('data-slot'), card: el?.closest('[data-slot="device-card"]')?.getAttribute('data-device-id') ?? null, text: el?.textContent };
      });
      // The skip link comes first and lands on the first card.
      // It is the first stop of the page itself, after the header's few.
      await page.locator('body').focus();
      for (let i = 0; i < 6 && (await focused()).text !== 'Skip to devices'; i++) await page.keyboard.press('Tab');
      check((await focused()).text === 'Skip to devices', `skip link reached: ${JSON.stringify(await focused())}`);
      await page.keyboard.press('Enter');
      let f = await focused();
      check(f.slot === 'card-title' && f.card === FLEET[GRID_ORDER[0]].id, `skip link target ${JSON.stringify(f)}`);
      // Each Tab goes to the next card's title.
      for (let i = 1; i < GRID_ORDER.length; i++) {
        await page.keyboard.press('Tab');
        f = await focused();
        check(f.slot === 'card-title' && f.card === FLEET[GRID_ORDER[i]].id, `Tab ${i}: ${JSON.stringify(f)}`);
      }
      await page.keyboard.press('Shift+Tab');
      check((await focused()).card === FLEET[GRID_ORDER.at(-2)].id, 'Shift+Tab goes one card back');
      // Arrows move inside a card: the relay's controls.
      await card(page, 'Relay2PM').locator('[data-slot="card-title"]').focus();
      await page.keyboard.press('ArrowDown');
      f = await focused();
      check(f.card === FLEET.Relay2PM.id && f.slot !== 'card-title', `arrow stays in the card: ${JSON.stringify(f)}`);
      await page.keyboard.press('Home');
      check((await focused()).slot === 'card-title', 'Home back to the title');
      // "/" goes to the search box.
      await page.keyboard.press('/');
      check(await page.getByRole('searchbox').evaluate((el) => el === document.activeElement), '"/" focuses the search');
      check((await page.getByRole('searchbox').inputValue()) === '', 'the slash is not typed');
    });
  });

  await test('devices: the toolbar stays in view, with text on its buttons on a wide screen', async () => {
    await withPage(async (page) => {
      await openFleet(page, base, check);
      await page.locator('[data-slot="page-scroll"]').evaluate((el) => (el.scrollTop = el.scrollHeight));
      await page.waitForTimeout(300);
      const box = await page.getByRole('searchbox').boundingBox();
      check(box && box.y >= 0 && box.y < 200, `search box in view after scrolling: ${JSON.stringify(box)}`);
      for (const name of ['Report', 'Refresh', 'Scan LAN']) {
        const w = (await page.getByRole('button', { name, exact: true }).boundingBox()).width;
        check(w > 60, `${name} carries its text (${w} px)`);
      }
    }, { width: 1440, height: 900 });
  });

  await test('devices: at phone width no card label or address is cut to an ellipsis', async () => {
    await withPage(async (page) => {
      await openFleet(page, base, check);
      const cut = await page.evaluate(() =>
        [...document.querySelectorAll('[data-slot="card-id"], [data-slot="card-last-seen"], [data-component="wifi"] a, [data-component="eth"] a')]
          .filter((el) => getComputedStyle(el).textOverflow === 'ellipsis' && el.scrollWidth > el.clientWidth)
          .map((el) => el.textContent),
      );
      check(cut.length === 0, `cut: ${cut.join(', ')}`);
      await card(page, 'Relay2PM').locator('[data-slot="card-title"]').click();
      // The Overview tab, where "Last Updated" is: each field wraps within the dialog.
      await dialog(page).locator('[data-panel="overview"]').waitFor();
      const overview = await page.evaluate(() => {
        const dlg = document.querySelector('[data-testid="device-detail-dialog"]');
        const right = dlg.getBoundingClientRect().right;
        const fields = [...dlg.querySelectorAll('[data-panel="overview"] [data-slot="info-field"]')];
        const updated = fields.find((f) => f.querySelector('[data-slot="info-label"]')?.textContent === 'Last Updated');
        const value = updated?.querySelector('[data-slot="info-value"]');
        return {
          updated: value ? { text: value.textContent, fits: value.scrollWidth <= value.clientWidth && value.getBoundingClientRect().right <= right } : null,
          cut: fields
            .flatMap((f) => [...f.querySelectorAll('*')])
            .filter((el) => getComputedStyle(el).textOverflow === 'ellipsis' && el.scrollWidth > el.clientWidth)
            .map((el) => el.textContent),
        };
      });
      check(overview.updated !== null && overview.updated.text.trim() !== '', `"Last Updated" shown: ${JSON.stringify(overview.updated)}`);
      check(overview.updated.fits, `"Last Updated" fits the phone width: ${overview.updated.text}`);
      check(overview.cut.length === 0, `cut in the Overview tab: ${overview.cut.join(', ')}`);
      await shot(page, 'device-dialog-overview-phone');
      await dialog(page).getByRole('tab', { name: 'Network' }).click();
      const cutInDialog = await page.evaluate(() =>
        [...document.querySelectorAll('[data-testid="device-detail-dialog"] [data-slot="info-field"] *, [data-slot="connectivity-tile"] *')]
          .filter((el) => getComputedStyle(el).textOverflow === 'ellipsis' && el.scrollWidth > el.clientWidth)
          .map((el) => el.textContent),
      );
      check(cutInDialog.length === 0, `cut in the dialog: ${cutInDialog.join(', ')}`);
      await shot(page, 'device-dialog-network-phone');
    }, VIEWPORTS.phone);
  });

  await test('devices: the table view sorts addresses as numbers, opens the dialog, and stays virtual at 2,000 rows', async () => {
    await withPage(async (page) => {
      await openFleet(page, base, check);
      await page.getByRole('button', { name: 'Table' }).click();
      await page.locator('[data-slot="device-table"]').waitFor();
      check(new URL(page.url()).searchParams.get('view') === 'table', 'view kept in the address');
      await page.getByRole('columnheader', { name: 'Address' }).getByRole('button').click();
      const addresses = await page.locator('[data-slot="device-table-row"] [data-column="address"]').allTextContents();
      const expected = Object.values(FLEET).map((d) => d.ip).sort((a, b) => Number(a.split('.')[3]) - Number(b.split('.')[3]));
      check(JSON.stringify(addresses) === JSON.stringify(expected), `numeric address order ${addresses}`);
      check((await page.getByRole('columnheader', { name: 'Address' }).getAttribute('aria-sort')) === 'ascending', 'aria-sort');
      await page.locator('[data-slot="device-table-row"]').first().click();
      await dialog(page).waitFor();
      await page.keyboard.press('Escape');
      await dialog(page).waitFor({ state: 'detached' });
      for (const lang of ['en', 'zh']) {
        if (lang === 'zh') {
          await page.getByRole('button', { name: 'Language' }).click();
          await page.getByRole('menuitemradio', { name: '简体中文' }).click();
          await page.getByPlaceholder('搜索设备…').waitFor();
        }
        const findings = await seriousA11yFindings(page);
        check(findings.length === 0, `table findings (${lang}):\n${findings.join('\n')}`);
        await shot(page, `devices-table-${lang}-desktop`);
      }
    });

    // 2,000 records: the fleet's own, repeated at other addresses.
    await withPage(async (page) => {
      await page.goto(`${base}devices`);
      const real = await page.evaluate(async () => (await (await fetch('/api/devices')).json()).data);
      const big = [];
      for (let i = 0; big.length < 2000; i++) {
        const d = structuredClone(real[i % real.length]);
        d.id = `${d.id}-${i}`;
        d.scan_ip = `10.${Math.floor(i / 250)}.${i % 250}.${(i % 7) + 1}`;
        if (d.tamrix_status?.wifi?.sta_ip) d.tamrix_status.wifi.sta_ip = d.scan_ip;
        if (d.tamrix_status?.eth?.ip) d.tamrix_status.eth.ip = d.scan_ip;
        big.push(d);
      }
      await page.route('**/api/devices', (route) => route.fulfill({ contentType: 'application/json', body: JSON.stringify({ code: 200, data: big }) }));
      await page.goto(`${base}devices?view=table&sort=address_desc`);
      await page.locator('[data-slot="device-table-row"]').first().waitFor();
      check((await page.locator('[data-slot="stat-total"]').textContent()) === '2,000', `thousands separator: ${await page.locator('[data-slot="stat-total"]').textContent()}`);
      const drawn = await page.locator('[data-slot="device-table-row"]').count();
      check(drawn > 5 && drawn < 120, `rows in the document: ${drawn}`);
      const asNumber = (ip) => ip.split('.').reduce((n, part) => n * 256 + Number(part), 0);
      const highest = big.map((d) => d.scan_ip).sort((a, b) => asNumber(b) - asNumber(a))[0];
      const first = await page.locator('[data-slot="device-table-row"] [data-column="address"]').first().textContent();
      check(first === highest, `highest address first: ${first}, not ${highest}`);
      await page.locator('[data-slot="page-scroll"]').evaluate((el) => (el.scrollTop = el.scrollHeight));
      await page.waitForFunction(() => [...document.querySelectorAll('[data-slot="device-table-row"] [data-column="address"]')].some((c) => c.textContent === '10.0.0.1'));
      await shot(page, 'devices-table-2000-desktop');
    });
    for (const lang of ['en', 'zh']) {
      await withPage(async (page) => {
        await openFleet(page, base, check);
        if (lang === 'zh') {
          await page.getByRole('button', { name: 'Language' }).click();
          await page.getByRole('menuitemradio', { name: '简体中文' }).click();
          await page.getByPlaceholder('搜索设备…').waitFor();
        }
        await page.goto(`${base}devices?view=table`);
        await page.locator('[data-slot="device-table-row"]').first().waitFor();
        const hidden = await page.locator('[data-slot="device-table"] th').evaluateAll((hs) => hs.filter((h) => getComputedStyle(h).display === 'none').length);
        check(hidden === 6, `fewer columns at phone width: ${hidden} hidden`);
        await shot(page, `devices-table-${lang}-phone`);
      }, VIEWPORTS.phone);
    }
  });

  await test('devices: a device that stops answering turns offline, with its last-seen time', async () => {
    stopSensor();
    check(sensorStoppedAt > 0, 'TAMRIX_STOPPABLE_PID names the sensor process');
    await withPage(async (page) => {
      await openFleet(page, base, check);
      const sensor = card(page, 'HTSensor');
      // At most 150 s after its last refresh (one every 60 s), seen by the page within 15 s.
      const wait = Math.max(0, sensorStoppedAt + 240_000 - Date.now());
      await page.waitForFunction((id) => document.querySelector(`[data-device-id="${id}"]`)?.getAttribute('data-online') === 'false', FLEET.HTSensor.id, {
        timeout: wait + 5_000,
        polling: 1000,
      });
      check((await sensor.locator('[data-slot="card-status"]').textContent()) === 'Offline', 'offline pill');
      // Counted from the moment the program decided it (150 s after its last
      // answer), which the page learns within 15 s: seconds or minutes.
      check(/^Offline for \d+[sm]$/.test(await sensor.locator('[data-slot="card-last-seen"]').textContent()), 'offline for');
      const counts = await statCounts(page);
      check(counts.online === GRID_ORDER.length - 1 && counts.offline === 1, `stats ${JSON.stringify(counts)}`);
      await page.getByLabel('Status', { exact: true }).selectOption('offline');
      await page.waitForFunction(() => document.querySelectorAll('[data-slot="device-card"]').length === 1);
      await shot(page, 'devices-offline-desktop');
      // Its detail request gets no answer and does not make it online again.
      // Its readings are the last known ones, muted.
      check((await sensor.locator('[data-slot="card-readings"]').getAttribute('data-stale')) === 'true', 'readings muted');
      check((await sensor.locator('[data-slot="last-known"]').textContent()) === 'Last known readings', 'last known label');
      const rowsBefore = await sensor.locator('[data-component]').count();
      // The detail request is held until the refreshing dialog has been checked, then goes to the program.
      let release;
      const held = new Promise((ok) => (release = ok));
      const detailPath = `**/api/devices/${FLEET.HTSensor.id}`;
      await page.route(detailPath, async (route) => {
        await held;
        await route.continue();
      });
      // The dialog opens at once with the stored record, marked as refreshing, then says the device did not answer.
      await sensor.locator('[data-slot="card-title"]').click();
      await dialog(page).waitFor();
      check((await dialog(page).locator('[data-slot="detail-refreshing"]').count()) === 1, 'refreshing mark while the device is asked');
      check((await dialog(page).locator('[data-slot="status-strip"]').textContent()).startsWith('Offline'), 'offline chip');
      await page.waitForTimeout(400); // let the entry animation finish
      const findings = (await seriousA11yFindings(page, '[data-testid="device-detail-dialog"]')).map((f) => `refreshing: ${f}`);
      check((await dialog(page).locator('[data-slot="detail-refreshing"]').count()) === 1, 'still refreshing after the accessibility check');
      release();
      await dialog(page).locator('[data-slot="detail-no-answer"]').waitFor({ timeout: 20_000 });
      await page.unroute(detailPath);
      check(/^The device did not answer\. It last answered .+\.$/.test(await dialog(page).locator('[data-slot="detail-no-answer"]').textContent()), 'no-answer text');
      findings.push(...(await seriousA11yFindings(page, '[data-testid="device-detail-dialog"]')).map((f) => `no answer: ${f}`));
      check(findings.length === 0, `findings:\n${findings.join('\n')}`);
      await shot(page, 'device-dialog-no-answer-desktop');
      await page.keyboard.press('Escape');
      await dialog(page).waitFor({ state: 'detached' });
      // The card kept its name and rows.
      check((await sensor.locator('[data-slot="card-title"]').textContent()) === title('HTSensor'), 'card title kept');
      check((await sensor.locator('[data-component]').count()) === rowsBefore && rowsBefore > 0, 'card rows kept');
      await page.getByRole('button', { name: 'Refresh' }).click();
      await page.waitForTimeout(1000);
      check((await sensor.getAttribute('data-online')) === 'false', 'still offline after the detail request');
    });
    await shotElsewhere('devices-offline', async (page) => {
      await page.goto(`${base}devices?status=offline`);
      await page.waitForFunction((id) => {
        const cards = document.querySelectorAll('[data-slot="device-card"]');
        return cards.length === 1 && cards[0].getAttribute('data-device-id') === id && cards[0].getAttribute('data-online') === 'false';
      }, FLEET.HTSensor.id);
    });
    await shotElsewhere('device-dialog-no-answer', async (page) => {
      await page.goto(`${base}devices/${FLEET.HTSensor.id}`);
      await dialog(page).locator('[data-slot="detail-no-answer"]').waitFor({ timeout: 30_000 });
    });
  });

  await test('devices: while the program cannot be reached a banner stays, the devices keep their state, and it goes on success', async () => {
    const pid = Number(process.env.TAMRIX_PROGRAM_PID);
    check(pid > 0, 'TAMRIX_PROGRAM_PID names the program');
    await withPage(async (page) => {
      await openFleet(page, base, check);
      const before = await statCounts(page);
      // A paused program answers nothing: the list load runs into its time limit.
      process.kill(pid, 'SIGSTOP');
      try {
        await page.getByRole('button', { name: 'Refresh' }).click();
        const banner = page.locator('[data-slot="unreachable-banner"]');
        await banner.waitFor({ timeout: 30_000 });
        check(/^The program is not reachable; the data is from \d\d:\d\d/.test(await banner.textContent()), `banner ${await banner.textContent()}`);
        check(JSON.stringify(await statCounts(page)) === JSON.stringify(before), `devices kept their state: ${JSON.stringify(await statCounts(page))}`);
        const findings = (await seriousA11yFindings(page)).map((f) => `en: ${f}`);
        await shot(page, 'devices-unreachable-desktop');
        // The page is not loaded again (it could not be): the same page at phone width.
        const phoneShot = async (name) => {
          await page.setViewportSize(VIEWPORTS.phone);
          await page.waitForTimeout(400);
          await banner.waitFor();
          await shot(page, name);
          await page.setViewportSize(VIEWPORTS.desktop);
          await page.waitForTimeout(400);
        };
        await phoneShot('devices-unreachable-phone');
        await page.getByRole('button', { name: 'Language' }).click();
        await page.getByRole('menuitemradio', { name: '简体中文' }).click();
        check((await banner.textContent()).startsWith('无法连接到程序'), 'banner in Chinese');
        findings.push(...(await seriousA11yFindings(page)).map((f) => `zh: ${f}`));
        await shot(page, 'devices-unreachable-zh-desktop');
        await phoneShot('devices-unreachable-zh-phone');
        check(await banner.isVisible(), 'the banner stays');
        check(findings.length === 0, `findings with the banner:\n${findings.join('\n')}`);
      } finally {
        process.kill(pid, 'SIGCONT');
      }
      await page.locator('[data-slot="unreachable-banner"]').waitFor({ state: 'detached', timeout: 30_000 });
    });
  });
}

// Alone: with the shared harness.
if (process.argv[1] && fileURLToPath(import.meta.url) === process.argv[1]) {
  const { test, check, finish } = createHarness();
  await run({ test, check, base: baseUrl(), artifacts: artifactsDir() });
  finish();
}
