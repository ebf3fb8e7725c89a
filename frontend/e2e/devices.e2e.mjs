// Browser tests of the devices page against the running program and its
// simulated fleet (tests/e2e/run-browser-tests). The fleet is the simulator's
// round robin over its profiles on 10.250.0.2-10.250.0.10.
//
// Used by run.mjs (run(ctx)); can also run alone: TAMRIX_URL=... node e2e/devices.e2e.mjs
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { baseUrl, launch } from './browser.mjs';
import { artifactsDir, createHarness } from './harness.mjs';

/** What the simulated fleet reports, by application name. */
const FLEET = {
  Relay2PM: { ip: '10.250.0.2', id: '027a0afa0002', model: 'TRX-R2PM-EU', badges: ['Gen 2', 'LAN', 'MQTT'], rows: ['wifi', 'switch:0', 'switch:1', 'input:0', 'input:1'] },
  PlugS: { ip: '10.250.0.3', id: '027a0afa0003', model: 'TRX-PLG-S3', badges: ['Gen 3', 'LAN', 'Matter'], rows: ['wifi', 'switch:0'] },
  Dimmer: { ip: '10.250.0.4', id: '027a0afa0004', model: 'TRX-DIM1-G3', badges: ['Gen 3', 'LAN', 'Auth'], rows: ['wifi', 'light:0', 'input:1'] },
  RGBW: { ip: '10.250.0.5', id: '027a0afa0005', model: 'TRX-RGBW-PM', badges: ['Gen 2', 'LAN', 'MQTT'], rows: ['wifi', 'rgbw:0', 'input:0'] },
  Cover2PM: { ip: '10.250.0.6', id: '027a0afa0006', model: 'TRX-CVR2-PM', badges: ['Gen 2', 'LAN'], rows: ['wifi', 'cover:0', 'cover:1', 'input:0', 'input:1', 'input:2', 'input:3'] },
  Meter3Phase: { ip: '10.250.0.7', id: '027a0afa0007', model: 'TRX-EM3-63A', badges: ['Gen 2', 'LAN', 'MQTT', 'Auth'], rows: ['em:0', 'temperature:0'] },
  MeterDual: { ip: '10.250.0.8', id: '027a0afa0008', model: 'TRX-EM1-2C', badges: ['Gen 2', 'LAN'], rows: ['wifi', 'em1:0', 'em1:1'] },
  PowerMini: { ip: '10.250.0.9', id: '027a0afa0009', model: 'TRX-PM1-MINI', badges: ['Gen 3', 'LAN', 'Matter'], rows: ['wifi', 'em:0'] },
  Input4: { ip: '10.250.0.10', id: '027a0afa000a', model: 'TRX-IN4-DC', badges: ['Gen 2', 'LAN', 'MQTT'], rows: ['wifi', 'temperature:100', 'input:0', 'input:1', 'input:2', 'input:3'] },
};

// Model descending in the browser's collation: digits before letters.
const GRID_ORDER = ['RGBW', 'Relay2PM', 'PowerMini', 'PlugS', 'Input4', 'Meter3Phase', 'MeterDual', 'Dimmer', 'Cover2PM'];

const VIEWPORTS = { desktop: { width: 1280, height: 800 }, phone: { width: 390, height: 844 } };

const card = (page, app) => page.locator('[data-slot="device-card"]', { has: page.locator(`[data-slot="card-title"][title="${app}"]`) });
const dialog = (page) => page.getByTestId('device-detail-dialog');
const toast = (page, text) => page.locator('[data-sonner-toast]', { hasText: text });

/**
 * Opens the devices page and waits until the whole fleet is listed. The
 * program's first scan may still run when the page loads; Refresh is pressed
 * until every device is there (bounded).
 */
async function openFleet(page, base, check) {
  await page.goto(`${base}devices`);
  const cards = page.locator('[data-slot="device-card"]');
  const deadline = Date.now() + 60_000;
  for (;;) {
    await page.locator('[data-slot="device-grid"]:not([data-state="loading"])').waitFor();
    if ((await cards.count()) >= GRID_ORDER.length) break;
    check(Date.now() < deadline, `fleet not listed in time: ${await cards.count()} cards`);
    await page.waitForTimeout(1000);
    await page.getByRole('button', { name: 'Refresh' }).click();
  }
}

export async function run({ test, check, base, artifacts }) {
  const shot = (page, name) => page.screenshot({ path: join(artifacts, `${name}.png`) });

  async function withPage(fn, viewport = VIEWPORTS.desktop) {
    const browser = await launch({ viewport });
    try {
      await fn(await browser.context.newPage());
    } finally {
      await browser.close();
    }
  }

  await test('devices: a scan lists the fleet as cards with titles, badges and component rows', async () => {
    await withPage(async (page) => {
      await page.goto(`${base}devices`);
      // The scan button reports success and reloads the list (a scan refused as too frequent answers the same way).
      await page.locator('[data-slot="device-grid"]:not([data-state="loading"])').waitFor();
      await page.getByRole('button', { name: 'Scan LAN' }).click();
      await toast(page, 'LAN scan completed.').waitFor();
      await openFleet(page, base, check);

      const titles = await page.locator('[data-slot="card-title"]').allTextContents();
      check(JSON.stringify(titles) === JSON.stringify(GRID_ORDER), `grid order ${titles}`);
      const stats = await page.locator('[data-slot="device-stats"]').textContent();
      check(stats === 'Total devices: 9|90', `stats ${stats}`);

      for (const [app, d] of Object.entries(FLEET)) {
        const c = card(page, app);
        const badges = (await c.locator('[data-slot="card-badge"]').allTextContents()).map((b) => b.trim());
        check(JSON.stringify(badges) === JSON.stringify(d.badges), `${app} badges ${badges}`);
        const rows = await c.locator('[data-component]').evaluateAll((els) => els.map((e) => e.getAttribute('data-component')));
        check(JSON.stringify(rows) === JSON.stringify(d.rows), `${app} rows ${rows}`);
        check((await c.locator('[data-slot="card-id"]').textContent()) === d.id, `${app} id`);
        check((await c.locator('[data-slot="card-web-link"]').getAttribute('href')) === `http://${d.ip}`, `${app} link`);
      }
      // A few values as the operator reads them.
      const relay = card(page, 'Relay2PM');
      check((await relay.locator('[data-component="switch:0"]').textContent()).includes('118.4 W·231 V·0.54 A·15.235 kWh'), 'relay metrics');
      check((await card(page, 'Relay2PM').locator('[data-marker="update"]').count()) === 1, 'relay update marker');
      check((await card(page, 'RGBW').locator('[data-marker="restart"]').count()) === 1, 'rgbw restart marker');
      check((await card(page, 'Input4').locator('[data-component="input:3"]').textContent()).includes('12,345'), 'counter total');
      check((await card(page, 'Meter3Phase').locator('[data-component="em:0"]').textContent()).includes('594.0 W'), 'three-phase power');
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
      check((await dlg.getByRole('heading').textContent()) === 'Relay2PM', 'dialog title');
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

  await test('devices: a relay toggle flips back after the 404, without a message', async () => {
    await withPage(async (page) => {
      await openFleet(page, base, check);
      const row = card(page, 'Relay2PM').locator('[data-component="switch:1"]');
      const toggle = row.locator('[data-slot="power-toggle"]');
      check((await toggle.getAttribute('aria-pressed')) === 'false', 'channel 1 starts off');
      const reply = page.waitForResponse((r) => r.url().includes('/control?'));
      await toggle.click();
      const r = await reply;
      check(r.status() === 404, `control status ${r.status()}`);
      check(r.url().endsWith(`/api/devices/${FLEET.Relay2PM.id}/control?component=switch%3A1&method=On`), `control url ${r.url()}`);
      await page.waitForFunction((el) => el.getAttribute('aria-pressed') === 'false' && !el.disabled, await toggle.elementHandle());
      check((await page.locator('[data-sonner-toast]').count()) === 0, 'no toast for a toggle');
      check((await dialog(page).count()) === 0, 'the toggle did not open the dialog');
    });
  });

  await test('devices: a cover command shows the route-not-found message', async () => {
    await withPage(async (page) => {
      await openFleet(page, base, check);
      const cover = card(page, 'Cover2PM').locator('[data-component="cover:1"]');
      await cover.getByRole('button', { name: 'Open' }).click();
      await toast(page, `route /api/devices/${FLEET.Cover2PM.id}/control not found`).waitFor();
      check((await dialog(page).count()) === 0, 'the cover button did not open the dialog');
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
      check(stats.startsWith('设备总数: 9'), `stats ${stats}`);
      const relay = card(page, 'Relay2PM');
      check((await relay.locator('[data-component="switch:0"] [data-slot="row-title"]').textContent()) === '通道 0', 'row title in Chinese');
      check((await relay.textContent()).includes('在线'), 'online pill in Chinese');
      check((await relay.locator('[data-slot="card-badge"]').first().textContent()) === '第 2 代', 'generation badge in Chinese');
      await card(page, 'Cover2PM').locator('[data-slot="card-title"]').click();
      await dialog(page).getByRole('tab', { name: '原始JSON' }).waitFor();
      await shot(page, 'device-dialog-zh-desktop');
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
      }, viewport);
    }
  });
}

// Alone: with the shared harness.
if (process.argv[1] && fileURLToPath(import.meta.url) === process.argv[1]) {
  const { test, check, finish } = createHarness();
  await run({ test, check, base: baseUrl(), artifacts: artifactsDir() });
  finish();
}
