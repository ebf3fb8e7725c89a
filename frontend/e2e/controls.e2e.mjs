// Browser tests of the component controls against the running program and its
// simulated fleet (tests/e2e/run-browser-tests): the simulated devices carry
// the commands out, so what the page shows afterwards is what the device now
// reports. Every state changed here is put back at the end of its test.
//
// Used by run.mjs (run(ctx)); can also run alone: TAMRIX_URL=... node e2e/controls.e2e.mjs
import { fileURLToPath } from 'node:url';
import { baseUrl, withPage } from './browser.mjs';
import { artifactsDir, createHarness, screenshotsIn } from './harness.mjs';
import { FLEET, openFleet, seriousA11yFindings } from './devices.e2e.mjs';

const card = (page, app) => page.locator(`[data-slot="device-card"][data-device-id="${FLEET[app].id}"]`);
const toast = (page, text) => page.locator('[data-sonner-toast]', { hasText: text });

const TEXTS = {
  'en-US': { open: 'Open', close: 'Close', noAnswer: 'The device did not answer the command.' },
  'zh-CN': { open: '开', close: '关', noAnswer: '设备未响应该命令。' },
};

/** The control commands the page sends, as parsed bodies, from the moment of the call. */
function recordCommands(page) {
  const sent = [];
  page.on('request', (req) => {
    if (req.url().includes('/control')) sent.push({ method: req.method(), url: req.url(), body: req.postDataJSON() });
  });
  return sent;
}

async function statusOf(page, base, app) {
  const res = await page.request.get(`${base}api/devices`);
  return (await res.json()).data.find((d) => d.id === FLEET[app].id).tamrix_status;
}

export async function run({ test, check, base, artifacts }) {
  const shot = screenshotsIn(artifacts);

  await test('controls: a relay toggle switches the device, pending until its status confirms it', async () => {
    await withPage(async (page) => {
      await openFleet(page, base, check);
      const sent = recordCommands(page);
      const toggle = card(page, 'Relay2PM').locator('[data-component="switch:1"] [data-slot="power-toggle"]');
      const before = (await toggle.getAttribute('aria-pressed')) === 'true';
      for (const want of [!before, before]) {
        const answer = page.waitForResponse((r) => r.url().includes('/control') && r.request().method() === 'POST');
        await toggle.click();
        check((await toggle.getAttribute('aria-pressed')) === String(want), 'the new state shows at once');
        const r = await answer;
        check(r.status() === 200, `control status ${r.status()}`);
        const body = await r.json();
        check(body.data.status['switch:1'].output === want, `fresh status in the answer: ${JSON.stringify(body.data.status['switch:1'])}`);
        await page.waitForFunction((el) => el.getAttribute('aria-busy') === null, await toggle.elementHandle());
        check((await toggle.getAttribute('aria-pressed')) === String(want), `shows ${want} once confirmed`);
        check((await statusOf(page, base, 'Relay2PM'))['switch:1'].output === want, 'the inventory holds the fresh status');
      }
      check(sent.length === 2 && sent.every((c) => c.method === 'POST' && c.url.endsWith(`/api/devices/${FLEET.Relay2PM.id}/control`)), `sent ${JSON.stringify(sent)}`);
      check(JSON.stringify(sent[0].body) === JSON.stringify({ component: 'switch:1', method: before ? 'Off' : 'On' }), `body ${JSON.stringify(sent[0].body)}`);
      check((await page.locator('[data-sonner-toast]').count()) === 0, 'no toast for a command that worked');
    });
  });

  await test('controls: dragging the brightness slider sends one command, kept by the device', async () => {
    await withPage(async (page) => {
      await openFleet(page, base, check);
      const sent = recordCommands(page);
      const slider = card(page, 'RGBW').locator('[data-slot="brightness-slider"]');
      const start = Number(await slider.inputValue());
      const box = await slider.boundingBox();
      const y = box.y + box.height / 2;
      const answer = page.waitForResponse((r) => r.url().includes('/control'));
      await page.mouse.move(box.x + box.width * 0.8, y);
      await page.mouse.down();
      for (const share of [0.7, 0.6, 0.5, 0.4, 0.3]) await page.mouse.move(box.x + box.width * share, y, { steps: 3 });
      await page.mouse.up();
      const r = await answer;
      check(r.status() === 200, `control status ${r.status()}`);
      await page.waitForTimeout(600);
      check(sent.length === 1, `one command per drag: ${sent.length}`);
      const brightness = sent[0].body.params.brightness;
      check(brightness < start && brightness >= 25 && brightness <= 35, `brightness sent ${brightness} (from ${start})`);
      check((await statusOf(page, base, 'RGBW'))['rgbw:0'].brightness === brightness, 'the device keeps the brightness');
      await shot(page, 'controls-rgbw-after-drag');
      // Back to where it was, by keys: one command 400 ms after the last.
      await slider.focus();
      await page.keyboard.press('Enter');
      for (let i = brightness; i < start; i++) await page.keyboard.press('ArrowRight');
      await page.waitForResponse((r) => r.url().includes('/control'));
      await page.waitForTimeout(600);
      check(sent.length === 2 && sent[1].body.params.brightness === start, `one command for the keys: ${JSON.stringify(sent.slice(1))}`);
    });
  });

  await test('controls: walking through a card with the keyboard sends nothing', async () => {
    await withPage(async (page) => {
      await openFleet(page, base, check);
      const sent = recordCommands(page);
      const slider = card(page, 'RGBW').locator('[data-slot="brightness-slider"]');
      const value = await slider.inputValue();
      await card(page, 'RGBW').locator('[data-slot="card-title"]').focus();
      for (let i = 0; i < 30; i++) await page.keyboard.press('ArrowDown');
      for (const key of ['End', 'Home', 'ArrowUp', 'ArrowLeft', 'PageDown']) await page.keyboard.press(key);
      // On the slider itself, not engaged: the arrows move on, the value stays.
      await slider.focus();
      await page.keyboard.press('ArrowLeft');
      await page.keyboard.press('ArrowRight');
      await page.waitForTimeout(800);
      check(sent.length === 0, `nothing sent: ${JSON.stringify(sent)}`);
      check((await slider.inputValue()) === value, `slider unchanged: ${await slider.inputValue()} vs ${value}`);
      const findings = await seriousA11yFindings(page, `[data-device-id="${FLEET.RGBW.id}"]`);
      check(findings.length === 0, `axe: ${findings.join('; ')}`);
    });
  });

  for (const locale of ['en-US', 'zh-CN']) {
    await test(`controls (${locale}): cover buttons move the cover; a command the device does not answer says so`, async () => {
      await withPage(async (page) => {
        await openFleet(page, base, check);
        const t = TEXTS[locale];
        const cover = card(page, 'Cover2PM').locator('[data-component="cover:0"]');
        for (const [name, state, pos] of [[t.open, 'open', 100], [t.close, 'closed', 0]]) {
          const answer = page.waitForResponse((r) => r.url().includes('/control'));
          await cover.getByRole('button', { name, exact: true }).click();
          const r = await answer;
          check(r.status() === 200, `${name}: control status ${r.status()}`);
          const s = (await r.json()).data.status['cover:0'];
          check(s.state === state && s.current_pos === pos, `${name}: ${JSON.stringify(s)}`);
        }
        await cover.getByText('0%', { exact: true }).first().waitFor();
        // A device that does not answer: the program's 504, in the page's words.
        await page.route('**/control', (route) =>
          route.fulfill({ status: 504, contentType: 'application/json', body: JSON.stringify({ code: 504, msg: 'the device did not answer: error making request to device: context deadline exceeded' }) }),
        );
        const toggle = card(page, 'Relay2PM').locator('[data-component="switch:0"] [data-slot="power-toggle"]');
        const before = await toggle.getAttribute('aria-pressed');
        await toggle.click();
        await toast(page, t.noAnswer).waitFor();
        await page.waitForFunction(([el, was]) => el.getAttribute('aria-pressed') === was && el.getAttribute('aria-busy') === null, [await toggle.elementHandle(), before]);
        await shot(page, `controls-failed-${locale}`);
        // The cover's card, and the toast (which may lie over other cards while it shows).
        for (const where of [`[data-device-id="${FLEET.Cover2PM.id}"]`, '[data-sonner-toaster]']) {
          const findings = await seriousA11yFindings(page, where);
          check(findings.length === 0, `axe ${where}: ${findings.join('; ')}`);
        }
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
