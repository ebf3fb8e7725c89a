// Browser tests of retiring devices against the running program and its
// simulated fleet (tests/e2e/run-browser-tests): one device from its dialog,
// then every device of a filtered view at once after a confirmation that says
// how many; the Retired filter lists them (the export too) with when they were
// retired, and restores them. Every device is restored when a test ends.
//
// Used by run.mjs (run(ctx)); can also run alone: TAMRIX_URL=... node e2e/retire.e2e.mjs
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { baseUrl, withPage } from './browser.mjs';
import { artifactsDir, createHarness, screenshotsIn } from './harness.mjs';
import { FLEET, openFleet, seriousA11yFindings, title } from './devices.e2e.mjs';

const dialog = (page) => page.getByTestId('device-detail-dialog');
const toast = (page, text) => page.locator('[data-sonner-toast]', { hasText: text });
const cardIds = (page) => page.locator('[data-slot="device-card"]').evaluateAll((els) => els.map((e) => e.getAttribute('data-device-id')));
const total = async (page) => Number((await page.locator('[data-slot="stat-total"]').textContent()).replace(/\D/g, ''));

/** The program's notes: the ids it calls retired. */
async function retiredIds(base) {
  const reply = await (await fetch(`${base}api/annotations`)).json();
  return Object.entries(reply.data ?? {})
    .filter(([, note]) => note.retired)
    .map(([id]) => id)
    .sort();
}

/** Restores every device of the fleet through the API, whatever a test left. */
async function restoreAll(base) {
  const ids = Object.values(FLEET).map((d) => d.id);
  await fetch(`${base}api/annotations`, { method: 'PUT', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ ids, set: { retired: false } }) });
}

export async function run({ test, check, base, artifacts }) {
  const shot = screenshotsIn(artifacts);

  /** A test on a fresh page; every device is restored however it ends. */
  async function withRestoredFleet(fn, locale) {
    try {
      await withPage(fn, { locale });
    } finally {
      await restoreAll(base);
    }
  }

  await test('retire: one device from its dialog leaves the counts and the default view, the Retired filter lists it, Restore brings it back', async () => {
    const d = FLEET.PowerMini;
    await withRestoredFleet(async (page) => {
      await openFleet(page, base, check);
      const before = await total(page);
      await page.goto(`${base}devices/${d.id}`);
      const dlg = dialog(page);
      await dlg.waitFor({ timeout: 30_000 });
      await dlg.getByRole('button', { name: 'Retire', exact: true }).click();
      await toast(page, 'Retired 1 device.').waitFor();
      await dlg.locator('[data-slot="retired-on"]', { hasText: /^retired on / }).waitFor();
      await dlg.getByRole('button', { name: 'Restore', exact: true }).waitFor();
      check(JSON.stringify(await retiredIds(base)) === JSON.stringify([d.id]), `the program's notes: ${await retiredIds(base)}`);
      await page.waitForTimeout(400);
      const findings = await seriousA11yFindings(page, '[data-testid="device-detail-dialog"]');
      check(findings.length === 0, `dialog of a retired device:\n${findings.join('\n')}`);
      await shot(page, 'retire-dialog-retired-en-US');

      // Out of the counts and the default view; the retired count filters to it.
      await page.keyboard.press('Escape');
      await dlg.waitFor({ state: 'detached' });
      await page.waitForFunction((id) => !document.querySelector(`[data-slot="device-card"][data-device-id="${id}"]`), d.id);
      check((await total(page)) === before - 1, `total ${await total(page)}, before ${before}`);
      await page.getByRole('button', { name: /^1\s*Retired$/ }).click();
      await page.waitForURL(/status=retired/);
      const list = page.getByRole('list', { name: 'Retired devices' });
      const row = list.locator(`li[data-device-id="${d.id}"]`);
      await row.waitFor();
      check((await row.locator('[data-slot="row-title"]').textContent()) === title('PowerMini'), 'retired row named');
      check(/^retired on .+/.test(await row.locator('[data-slot="retired-on"]').textContent()), `retired row: ${await row.textContent()}`);
      check((await list.locator('li').count()) === 1, 'one retired device');
      await shot(page, 'retire-list-single-en-US');

      // Restore from the list, by keyboard.
      await row.getByRole('button', { name: `Restore ${title('PowerMini')}` }).focus();
      await page.keyboard.press('Enter');
      await toast(page, 'Restored 1 device.').waitFor();
      await page.locator('[data-slot="retired-empty"]').waitFor();
      check((await retiredIds(base)).length === 0, `still retired: ${await retiredIds(base)}`);
      await page.goto(`${base}devices`);
      await page.locator(`[data-slot="device-card"][data-device-id="${d.id}"]`).waitFor();
      check((await total(page)) === before, `total back to ${await total(page)}`);
    });
  });

  await test('retire: every device of a filtered view at once, after a confirmation that says how many; listed and exported under Retired, and restored, in both languages', async () => {
    const meters = ['Meter3Phase', 'MeterDual'];
    const ids = meters.map((app) => FLEET[app].id);
    await withRestoredFleet(async (page) => {
      await openFleet(page, base, check);
      await page.goto(`${base}devices?q=TRX-EM`);
      await page.waitForFunction((n) => document.querySelectorAll('[data-slot="device-card"]').length === n, meters.length);
      check(JSON.stringify((await cardIds(page)).sort()) === JSON.stringify([...ids].sort()), `the filtered view: ${await cardIds(page)}`);

      // Cancel changes nothing.
      await page.getByRole('button', { name: 'Retire 2 shown' }).click();
      const confirm = page.getByRole('alertdialog', { name: 'Retire 2 devices?' });
      await confirm.waitFor();
      await page.waitForTimeout(400); // let the entry animation finish before colours are judged
      const findings = await seriousA11yFindings(page, '[data-testid="retire-confirm"]');
      check(findings.length === 0, `confirmation:\n${findings.join('\n')}`);
      await shot(page, 'retire-confirm-bulk-en-US');
      await confirm.getByRole('button', { name: 'Cancel' }).click();
      await confirm.waitFor({ state: 'detached' });
      check((await retiredIds(base)).length === 0, 'cancel retired nothing');

      await page.getByRole('button', { name: 'Retire 2 shown' }).click();
      await confirm.getByRole('button', { name: 'Retire 2 devices' }).click();
      await toast(page, 'Retired 2 devices.').waitFor();
      await page.waitForFunction(() => document.querySelectorAll('[data-slot="device-card"]').length === 0);
      check(JSON.stringify(await retiredIds(base)) === JSON.stringify([...ids].sort()), `the program's notes: ${await retiredIds(base)}`);

      // The Retired filter lists both, and its export holds them alone.
      await page.goto(`${base}devices?status=retired`);
      const rows = page.getByRole('list', { name: 'Retired devices' }).locator('li[data-device-id]');
      await page.waitForFunction(() => document.querySelectorAll('[data-slot="retired-list"] li[data-device-id]').length === 2);
      check(JSON.stringify((await rows.evaluateAll((els) => els.map((e) => e.getAttribute('data-device-id')))).sort()) === JSON.stringify([...ids].sort()), 'retired rows');
      await page.getByRole('button', { name: 'Export' }).click();
      const download = page.waitForEvent('download');
      await page.getByRole('menuitem', { name: 'CSV (spreadsheet)' }).click();
      const file = await download;
      const lines = readFileSync(await file.path()).subarray(3).toString('utf8').trim().split('\r\n');
      const exported = lines.slice(1).map((l) => l.split(',')[0]).sort();
      check(JSON.stringify(exported) === JSON.stringify([...ids].sort()), `retired export: ${exported}`);
      const a11y = await seriousA11yFindings(page);
      check(a11y.length === 0, `retired list:\n${a11y.join('\n')}`);
      await shot(page, 'retire-list-bulk-en-US');

      // The default view leaves them out.
      await page.goto(`${base}devices`);
      await page.locator('[data-slot="device-card"]').first().waitFor();
      check(!(await cardIds(page)).some((id) => ids.includes(id)), 'retired devices left the default view');

      // Restore each from the list.
      await page.goto(`${base}devices?status=retired`);
      for (const app of meters) {
        const row = page.locator(`[data-slot="retired-list"] li[data-device-id="${FLEET[app].id}"]`);
        await row.getByRole('button', { name: `Restore ${title(app)}` }).click();
        await row.waitFor({ state: 'detached' });
      }
      await page.locator('[data-slot="retired-empty"]').waitFor();
      check((await retiredIds(base)).length === 0, `still retired: ${await retiredIds(base)}`);
    });

    // The same in Chinese: the confirmation and the list.
    await withRestoredFleet(async (page) => {
      await openFleet(page, base, check);
      await page.goto(`${base}devices?q=TRX-EM`);
      await page.waitForFunction(() => document.querySelectorAll('[data-slot="device-card"]').length === 2);
      await page.getByRole('button', { name: '停用显示的 2 台' }).click();
      const confirm = page.getByRole('alertdialog', { name: '停用 2 台设备？' });
      await confirm.waitFor();
      await page.waitForTimeout(400);
      await shot(page, 'retire-confirm-bulk-zh-CN');
      await confirm.getByRole('button', { name: '停用 2 台设备' }).click();
      await toast(page, '已停用 2 台设备。').waitFor();
      await page.goto(`${base}devices?status=retired`);
      const list = page.getByRole('list', { name: '已停用的设备' });
      await page.waitForFunction(() => document.querySelectorAll('[data-slot="retired-list"] li[data-device-id]').length === 2);
      check(/^停用于 .+/.test(await list.locator('[data-slot="retired-on"]').first().textContent()), 'retired on, in Chinese');
      const findings = await seriousA11yFindings(page);
      check(findings.length === 0, `retired list in Chinese:\n${findings.join('\n')}`);
      await shot(page, 'retire-list-bulk-zh-CN');
      for (const app of meters) await list.getByRole('button', { name: `恢复 ${title(app)}` }).click();
      await page.locator('[data-slot="retired-empty"]').waitFor();
    }, 'zh-CN');
  });
}

// Alone: with the shared harness.
if (process.argv[1] && fileURLToPath(import.meta.url) === process.argv[1]) {
  const { test, check, finish } = createHarness();
  await run({ test, check, base: baseUrl(), artifacts: artifactsDir() });
  finish();
}
