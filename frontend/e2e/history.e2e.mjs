// Browser tests of the site history in the UI against the running program and
// its simulated fleet (tests/e2e/run-browser-tests): the device dialog's
// History tab, the Activity page and the devices page's export download.
// Runs after the devices suite, which stops the sensor on 10.250.0.12; alone
// it stops the sensor itself and waits for the program to call it offline.
//
// Used by run.mjs (run(ctx)); can also run alone: TAMRIX_URL=... node e2e/history.e2e.mjs
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { join } from 'node:path';
import { baseUrl, launch } from './browser.mjs';
import { artifactsDir, createHarness } from './harness.mjs';
import { FLEET, GRID_ORDER, openFleet, seriousA11yFindings, title } from './devices.e2e.mjs';

/** The texts each language shows, by the browser's locale. */
const LANGUAGES = {
  'en-US': {
    htmlLang: 'en',
    historyTab: 'History',
    activityLink: 'Activity',
    onlineShare: /^Online \d+% of the time$/,
    onlineSegment: /^Online from .+ to .+$/,
    discovered: (ip) => `Discovered at ${ip}`,
    offlineFor: /^Offline for \d+[sm]$/,
    offlineKind: 'Went offline',
  },
  'zh-CN': {
    htmlLang: 'zh-CN',
    historyTab: '历史',
    activityLink: '动态',
    onlineShare: /^在线时间占 \d+%$/,
    onlineSegment: /^.+ 至 .+：在线$/,
    discovered: (ip) => `在 ${ip} 发现`,
    offlineFor: /^已离线 \d+ (秒|分钟)$/,
    offlineKind: '已离线',
  },
};

const CSV_HEADER = 'id,name,model,app,generation,firmware,update available,address,status,last seen,offline since,auth enabled';

const dialog = (page) => page.getByTestId('device-detail-dialog');
const htmlLang = (page) => page.evaluate(() => document.documentElement.lang);

/** The program's own online decision for a device, from its states answer. */
async function decidedState(base, id) {
  const reply = await (await fetch(`${base}api/devices/states`)).json();
  return reply.code === 200 ? reply.data?.[id]?.state : undefined;
}

/**
 * Makes sure the stoppable sensor is stopped and the program has called it
 * offline (at most 150 s after its last answer, evaluated every 15 s; bounded).
 */
async function sensorOffline(base, check) {
  const pid = Number(process.env.TAMRIX_STOPPABLE_PID);
  check(pid > 0, 'TAMRIX_STOPPABLE_PID names the sensor process');
  try {
    process.kill(pid, 'SIGTERM');
  } catch (err) {
    if (err.code !== 'ESRCH') throw err; // already stopped by the devices suite
  }
  const deadline = Date.now() + 260_000;
  while ((await decidedState(base, FLEET.HTSensor.id)) !== 'offline') {
    check(Date.now() < deadline, 'the sensor was not called offline in time');
    await new Promise((resolve) => setTimeout(resolve, 2000));
  }
}

export async function run({ test, check, base, artifacts }) {
  const shot = (page, name) => page.screenshot({ path: join(artifacts, `${name}.png`) });

  async function withPage(fn, { locale = 'en-US' } = {}) {
    const browser = await launch({ locale });
    try {
      await fn(await browser.context.newPage());
    } finally {
      await browser.close();
    }
  }

  await test('history: the dialog\'s History tab shows the 7-day band, the online share and the discovered event, in both languages', async () => {
    const d = FLEET.Relay2PM;
    for (const [locale, text] of Object.entries(LANGUAGES)) {
      await withPage(async (page) => {
        await openFleet(page, base, check);
        await page.goto(`${base}devices/${d.id}`);
        const dlg = dialog(page);
        await dlg.waitFor({ timeout: 30_000 });
        check((await htmlLang(page)) === text.htmlLang, `${locale}: document language ${await htmlLang(page)}`);
        const history = page.waitForResponse((r) => r.url().includes(`/api/devices/${d.id}/history?days=7`));
        await dlg.getByRole('tab', { name: text.historyTab }).click();
        check((await history).status() === 200, `${locale}: history reply`);
        const panel = dlg.locator('[data-slot="history-panel"]');
        await panel.waitFor();

        // Known since the program's first scan and online since: one online span.
        const segments = panel.locator('[data-slot="history-band"] [role="listitem"]');
        const states = await segments.evaluateAll((els) => els.map((e) => e.getAttribute('data-state')));
        check(states.length >= 1 && states.includes('online'), `${locale}: band segments ${states}`);
        const share = await panel.locator('[data-slot="online-share"]').textContent();
        check(text.onlineShare.test(share), `${locale}: online share "${share}"`);
        // A segment's times show on focus, for the keyboard as for the pointer.
        const online = panel.locator('[data-slot="history-band"] [data-state="online"]').first();
        await online.focus();
        const detail = await panel.locator('[data-slot="band-detail"]').textContent();
        check(text.onlineSegment.test(detail), `${locale}: focused segment "${detail}"`);
        check(detail === (await online.getAttribute('aria-label')), `${locale}: segment named as shown`);

        const discovered = panel.locator('[data-slot="history-events"] li[data-kind="discovered"]');
        check((await discovered.count()) === 1, `${locale}: one discovered event, ${await discovered.count()}`);
        const said = await discovered.locator('span').first().textContent();
        check(said === text.discovered(d.ip), `${locale}: discovered event "${said}"`);
        check(Number.isFinite(Date.parse(await discovered.locator('time').getAttribute('datetime'))), `${locale}: event time`);

        const findings = await seriousA11yFindings(page, '[data-testid="device-detail-dialog"]');
        check(findings.length === 0, `${locale}: History tab findings:\n${findings.join('\n')}`);
        await shot(page, `device-dialog-history-${locale}-desktop`);
      }, { locale });
    }
  });

  await test('history: the History tab shows 24 hours, 7 days or 30 days, the time before the first sighting hatched as "no data" with its legend, in both languages', async () => {
    const d = FLEET.Relay2PM;
    const words = {
      'en-US': { tab: 'History', windows: ['24 hours', '7 days', '30 days'], legend: 'Legend', entries: ['Online', 'Offline', 'No data'], noData: /^No data from .+ to .+$/, known: /^Known since .+/ },
      'zh-CN': { tab: '历史', windows: ['24 小时', '7 天', '30 天'], legend: '图例', entries: ['在线', '离线', '无数据'], noData: /^.+ 至 .+：无数据$/, known: /^自 .+ 起已知$/ },
    };
    for (const [locale, text] of Object.entries(words)) {
      await withPage(async (page) => {
        await openFleet(page, base, check);
        await page.goto(`${base}devices/${d.id}`);
        const dlg = dialog(page);
        await dlg.waitFor({ timeout: 30_000 });
        await dlg.getByRole('tab', { name: text.tab }).click();
        const panel = dlg.locator('[data-slot="history-panel"]');
        await panel.locator('[data-slot="history-band"]').waitFor();
        const legend = await panel.getByRole('list', { name: text.legend }).locator('li').allTextContents();
        check(JSON.stringify(legend) === JSON.stringify(text.entries), `${locale}: legend ${legend}`);
        for (const [i, days] of [[1, 7], [0, 1], [2, 30]]) {
          // 7 days is shown first and asked already.
          if (days !== 7) {
            const answer = page.waitForResponse((r) => r.url().includes(`/api/devices/${d.id}/history?days=${days}`));
            await panel.getByRole('button', { name: text.windows[i] }).click();
            check((await answer).status() === 200, `${locale}: ${days} days answered`);
          }
          await page.waitForFunction((n) => document.querySelector(`[data-slot="history-window"] [data-days="${n}"]`)?.getAttribute('aria-pressed') === 'true', days);
          // Known for minutes: the window's time before the first sighting is no data, hatched.
          const first = panel.locator('[data-slot="history-band"] [role="listitem"]').first();
          await page.waitForFunction(() => document.querySelector('[data-slot="history-band"] [role="listitem"]')?.getAttribute('data-state') === 'no_data');
          check((await first.evaluate((el) => getComputedStyle(el).backgroundImage)).includes('repeating-linear-gradient'), `${locale}: no data hatched`);
          check(text.noData.test(await first.getAttribute('aria-label')), `${locale}: no data named "${await first.getAttribute('aria-label')}"`);
          check(text.known.test(await panel.locator('[data-slot="known-since"]').textContent()), `${locale}: known since`);
          if (days === 30) {
            const findings = await seriousA11yFindings(page, '[data-testid="device-detail-dialog"]');
            check(findings.length === 0, `${locale}: History tab findings:\n${findings.join('\n')}`);
            await shot(page, `device-dialog-history-30-days-${locale}-desktop`);
          }
        }
      }, { locale });
    }
  });

  await test('history: while the program has not asked the devices since it started, the counts say "checking N" and call none of them offline', async () => {
    await withPage(async (page) => {
      // The program answers checked:false only for some seconds after a start: this page's states answer says so throughout.
      await page.route(/\/api\/devices\/states$/, async (route) => {
        const reply = await (await route.fetch()).json();
        const data = Object.fromEntries(Object.entries(reply.data ?? {}).map(([id, s]) => [id, { ...s, checked: false }]));
        await route.fulfill({ json: { ...reply, data } });
      });
      await openFleet(page, base, check);
      const checking = page.locator('[data-slot="stat-checking"]');
      await checking.waitFor();
      const n = Number(await page.locator('[data-slot="stat-total"]').textContent());
      check((await checking.textContent()) === `checking ${n}`, `checking text "${await checking.textContent()}"`);
      const offline = Number((await page.locator('[data-slot="stat-offline"] [data-slot="count"]').textContent()).replace(/\D/g, ''));
      check(offline === 0, `offline count while checking: ${offline}`);
      await shot(page, 'devices-checking-desktop');
    });
  });

  await test('history: the Activity page lists the stopped sensor as offline now and filters the site\'s events by kind, in both languages', async () => {
    await sensorOffline(base, check);
    const sensor = FLEET.HTSensor;
    for (const [locale, text] of Object.entries(LANGUAGES)) {
      await withPage(async (page) => {
        await openFleet(page, base, check);
        await page.getByRole('navigation').getByRole('link', { name: text.activityLink }).click();
        await page.waitForURL(`${base}activity`);
        await page.getByTestId('activity-page').waitFor();
        check((await htmlLang(page)) === text.htmlLang, `${locale}: document language`);

        // Offline now: the sensor only, with how long it has been offline, linked to its dialog.
        const offline = page.locator('[data-slot="offline-now"] tr[data-device-id]');
        await offline.first().waitFor();
        const ids = await offline.evaluateAll((els) => els.map((e) => e.getAttribute('data-device-id')));
        check(JSON.stringify(ids) === JSON.stringify([sensor.id]), `${locale}: offline now ${ids}`);
        const row = offline.first();
        check((await row.getByRole('link').textContent()) === title('HTSensor'), `${locale}: offline device named`);
        check((await row.getByRole('link').getAttribute('href')) === `/devices/${sensor.id}`, `${locale}: offline device linked`);
        // Counted from its last answer: minutes here (seconds when the program decided at once).
        const since = await row.locator('[data-slot="offline-for"]').textContent();
        check(text.offlineFor.test(since), `${locale}: offline for "${since}"`);

        // The site's events: every device's discovery, and the sensor going offline.
        const events = page.locator('[data-slot="event-list"] > li');
        await events.first().waitFor();
        const kindsShown = () => events.evaluateAll((els) => els.map((e) => e.getAttribute('data-kind')));
        const all = await kindsShown();
        check(all.includes('discovered') && all.includes('offline'), `${locale}: unfiltered kinds ${all}`);

        // A table of kind filters: only that kind stays, with the devices expected of it.
        const filters = [
          { kind: 'offline', devices: [sensor.id], text: text.offlineKind },
          { kind: 'discovered', devices: Object.values(FLEET).map((dev) => dev.id) },
        ];
        for (const f of filters) {
          const box = page.locator(`input[type="checkbox"][data-kind="${f.kind}"]`);
          await box.check();
          await page.waitForFunction(
            (kind) => {
              const items = [...document.querySelectorAll('[data-slot="event-list"] > li')];
              return items.length > 0 && items.every((li) => li.getAttribute('data-kind') === kind);
            },
            f.kind,
            { timeout: 15_000 },
          );
          // A scan's discoveries are one entry: opened, it lists them.
          for (const opener of await page.locator('[data-slot="scan-group"] > div button[aria-expanded="false"]').all()) await opener.click();
          const shownDevices = await page
            .locator('[data-slot="event-list"] li:not([data-slot="scan-group"])')
            .evaluateAll((els) => els.map((e) => e.querySelector('a')?.getAttribute('href')?.split('/').pop()).filter(Boolean));
          for (const id of f.devices) check(shownDevices.includes(id), `${locale}: ${f.kind} events lack ${id}: ${shownDevices}`);
          if (f.kind === 'discovered') check(new Set(shownDevices).size === shownDevices.length, `${locale}: one discovery per device: ${shownDevices}`);
          if (f.text) {
            const sensorEvent = events.filter({ has: page.locator(`a[href="/devices/${sensor.id}"]`) }).first();
            check((await sensorEvent.textContent()).includes(`${title('HTSensor')} · ${f.text}`), `${locale}: offline event "${await sensorEvent.textContent()}"`);
          }
          if (f.kind === 'offline') {
            const findings = await seriousA11yFindings(page);
            check(findings.length === 0, `${locale}: Activity page findings:\n${findings.join('\n')}`);
            await shot(page, `activity-${locale}-desktop`);
          }
          await box.uncheck();
        }
        await page.waitForFunction(() => new Set([...document.querySelectorAll('[data-slot="event-list"] > li')].map((li) => li.getAttribute('data-kind'))).size > 1);

        // A device's name in the list opens its dialog on the devices page.
        await row.getByRole('link').click();
        await page.waitForURL(`${base}devices/${sensor.id}`);
        await dialog(page).waitFor();
      }, { locale });
    }
  });

  await test('history: the Export menu downloads a CSV of the devices the page shows, and says how many it wrote', async () => {
    await sensorOffline(base, check);
    // Each case: the page's query and the devices it shows, in the page's order.
    const cases = [
      { query: '', apps: GRID_ORDER },
      { query: 'status=offline', apps: ['HTSensor'] },
      { query: 'q=hall', apps: ['Dimmer'] },
    ];
    await withPage(async (page) => {
      await openFleet(page, base, check);
      for (const c of cases) {
        await page.goto(`${base}devices${c.query ? `?${c.query}` : ''}`);
        await page.waitForFunction((n) => document.querySelectorAll('[data-slot="device-card"]').length === n, c.apps.length);
        await page.getByRole('button', { name: 'Export' }).click();
        const download = page.waitForEvent('download');
        await page.getByRole('menuitem', { name: 'CSV (spreadsheet)' }).click();
        const file = await download;
        const name = file.suggestedFilename();
        check(/^tamrix-devices-\d{4}-\d{2}-\d{2}\.csv$/.test(name), `${c.query}: file name ${name}`);
        const bytes = readFileSync(await file.path());

        // A byte order mark for spreadsheets, CRLF records, the header, then one line per device.
        check(bytes[0] === 0xef && bytes[1] === 0xbb && bytes[2] === 0xbf, `${c.query}: byte order mark ${bytes.subarray(0, 3).toString('hex')}`);
        const text = bytes.subarray(3).toString('utf8');
        check(text.endsWith('\r\n'), `${c.query}: last record ends its line`);
        const lines = text.slice(0, -2).split('\r\n');
        check(lines[0] === CSV_HEADER, `${c.query}: header ${lines[0]}`);
        const records = lines.slice(1);
        check(records.length === c.apps.length, `${c.query}: ${records.length} records`);
        const ids = records.map((l) => l.split(',')[0]);
        check(JSON.stringify(ids) === JSON.stringify(c.apps.map((app) => FLEET[app].id)), `${c.query}: devices ${ids}`);
        for (const [i, app] of c.apps.entries()) {
          const status = app === 'HTSensor' ? 'offline' : 'online';
          check(records[i].includes(`,${FLEET[app].model},${app},`) && records[i].includes(`,${FLEET[app].ip},${status},`), `${c.query}: record of ${app}: ${records[i]}`);
        }

        const said = `Exported ${c.apps.length} devices to ${name}.`;
        await page.locator('[data-slot="export-result"]', { hasText: said }).waitFor({ state: 'attached' });
        await page.locator('[data-sonner-toast]', { hasText: said }).waitFor();
      }
    });
  });
}

// Alone: with the shared harness.
if (process.argv[1] && fileURLToPath(import.meta.url) === process.argv[1]) {
  const { test, check, finish } = createHarness();
  await run({ test, check, base: baseUrl(), artifacts: artifactsDir() });
  finish();
}
