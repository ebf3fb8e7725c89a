// Browser tests of the live page against the running program and its
// simulated fleet (tests/e2e/run-browser-tests): a change the program makes
// reaches the open page by its live stream, without a list load; the header's
// Live mark says whether the page is live or loads the list on a timer; in
// both languages, axe clean.
//
// Used by run.mjs (run(ctx)); can also run alone: TAMRIX_URL=... node e2e/live.e2e.mjs
import { fileURLToPath } from 'node:url';
import { baseUrl, withPage } from './browser.mjs';
import { artifactsDir, createHarness, screenshotsIn } from './harness.mjs';
import { FLEET, openFleet, seriousA11yFindings } from './devices.e2e.mjs';

const mark = (page) => page.locator('[data-slot="live-mark"]');
const card = (page, id) => page.locator(`[data-slot="device-card"][data-device-id="${id}"]`);

async function setRetired(base, id, retired) {
  const reply = await fetch(`${base}api/annotations`, {
    method: 'PUT',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ ids: [id], set: { retired } }),
  });
  if (reply.status !== 200) throw new Error(`annotations answered ${reply.status}`);
}

/** The whole-list loads (and whole-states loads) the page makes from now on. */
function countListLoads(page) {
  const loads = [];
  page.on('request', (req) => {
    const path = new URL(req.url()).pathname;
    if (path === '/api/devices' || path === '/api/devices/states') loads.push(path);
  });
  return loads;
}

export async function run({ test, check, base, artifacts }) {
  const shot = screenshotsIn(artifacts);

  for (const [locale, live, notLive] of [
    ['en-US', 'Live', 'Not live'],
    ['zh-CN', '实时', '非实时'],
  ]) {
    await test(`live (${locale}): a change reaches the open page by its stream without a list load; the Live mark says so; axe clean`, async () => {
      const d = FLEET.PowerMini;
      await withPage(async (page) => {
        await openFleet(page, base, check);
        await page.locator('[data-slot="live-mark"][data-live="true"]').waitFor({ timeout: 20_000 });
        check((await mark(page).textContent()).trim() === live, `mark: ${await mark(page).textContent()}`);
        const findings = await seriousA11yFindings(page);
        check(findings.length === 0, `live page:\n${findings.join('\n')}`);
        await shot(page, `live-mark-${locale}`);

        const loads = countListLoads(page);
        await card(page, d.id).waitFor();
        try {
          // A retired device leaves the default view: the page learns it by the stream.
          await setRetired(base, d.id, true);
          await card(page, d.id).waitFor({ state: 'detached', timeout: 10_000 });
          await setRetired(base, d.id, false);
          await card(page, d.id).waitFor({ timeout: 10_000 });
        } finally {
          await setRetired(base, d.id, false);
        }
        check(loads.length === 0, `the page loaded ${loads.join(', ')} instead of applying the stream`);
      }, { locale });
    });

    await test(`live (${locale}): a page whose stream cannot connect polls, and its mark says it is not live; axe clean`, async () => {
      await withPage(async (page) => {
        await page.route('**/api/stream*', (route) => route.fulfill({ status: 429, contentType: 'application/json', body: '{"code":429,"msg":"too many live streams"}' }));
        await openFleet(page, base, check);
        await page.locator('[data-slot="live-mark"][data-live="false"]').waitFor();
        check((await mark(page).textContent()).trim() === notLive, `mark: ${await mark(page).textContent()}`);
        const findings = await seriousA11yFindings(page);
        check(findings.length === 0, `polling page:\n${findings.join('\n')}`);
        await shot(page, `live-mark-polling-${locale}`);
      }, { locale });
    });
  }
}

// Alone: with the shared harness.
if (process.argv[1] && fileURLToPath(import.meta.url) === process.argv[1]) {
  const { test, check, finish } = createHarness();
  await run({ test, check, base: baseUrl(), artifacts: artifactsDir() });
  finish();
}
