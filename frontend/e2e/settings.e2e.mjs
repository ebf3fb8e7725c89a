// Browser tests of the Settings page against the running program and its
// simulated fleet (tests/e2e/run-browser-tests): a webhook channel to a small
// receiver on the namespace's loopback, saved with a write-only header, its
// "Send test" outcome, mutes from the table row, the device dialog and the
// Settings page, the site's device password set by keyboard, screenshots in
// both languages and axe.
//
// Used by run.mjs (run(ctx)); can also run alone:
//   tests/e2e/run-browser-tests settings.e2e.mjs
import { createServer } from 'node:http';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { baseUrl, launch } from './browser.mjs';
import { artifactsDir, createHarness } from './harness.mjs';
import { FLEET, openFleet, seriousA11yFindings, title } from './devices.e2e.mjs';

const LANGUAGES = {
  'en-US': { link: 'Settings', heading: 'Settings', channels: 'Channels' },
  'zh-CN': { link: '设置', heading: '设置', channels: '通道' },
};

const SECRET = 'Bearer e2e-only-3f9c1a';
const DEVICE_PASSWORD = 'e2e-device-pw-7d21b4';
/** More than the 200 bytes the page shows, so the cut is seen. */
const RECEIVER_ANSWER = `{"received":true,"note":"${'x'.repeat(300)}"}`;

/** A webhook receiver on loopback: records each request and answers 202 with a long body. */
async function startReceiver() {
  const requests = [];
  const server = createServer((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      requests.push({ method: req.method, url: req.url, headers: req.headers, body: Buffer.concat(chunks).toString('utf8') });
      res.writeHead(202, { 'Content-Type': 'application/json' });
      res.end(RECEIVER_ANSWER);
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { requests, url: `http://127.0.0.1:${server.address().port}/hook`, close: () => new Promise((resolve) => server.close(resolve)) };
}

const settingsOf = async (base) => (await (await fetch(`${base}api/settings`)).json()).data;

/** Writes the settings through the API (the tests' own clean-up), with the version just read. */
async function putSettings(base, change) {
  const now = await settingsOf(base);
  const next = change(structuredClone(now));
  const res = await fetch(`${base}api/settings`, { method: 'PUT', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(next) });
  return res.status;
}

export async function run({ test, check, base, artifacts }) {
  /** The whole page: the viewport is stretched to its height for the picture (the page scrolls inside itself). */
  async function shot(page, name) {
    const size = page.viewportSize();
    const height = await page.evaluate(() => {
      const el = document.querySelector('[data-testid="settings-page"]') ?? document.body;
      return Math.ceil(el.getBoundingClientRect().top + el.scrollHeight + 48);
    });
    await page.setViewportSize({ width: size.width, height: Math.min(Math.max(height, size.height), 8000) });
    // From the top, whatever a focused field scrolled to.
    await page.evaluate(() => {
      for (const el of document.querySelectorAll('*')) if (el.scrollTop > 0) el.scrollTop = 0;
      window.scrollTo(0, 0);
    });
    await page.waitForTimeout(150);
    await page.screenshot({ path: join(artifacts, `${name}.png`) });
    await page.setViewportSize(size);
  }

  async function withPage(fn, { locale = 'en-US', viewport } = {}) {
    const browser = await launch({ locale, viewport });
    try {
      await fn(await browser.context.newPage());
    } finally {
      await browser.close();
    }
  }

  await test('settings: a webhook channel to a loopback receiver, saved with a write-only header; "Send test" shows the exact outcome', async () => {
    const receiver = await startReceiver();
    try {
      await withPage(async (page) => {
        await page.goto(`${base}settings`);
        await page.getByRole('heading', { level: 2, name: 'Channels' }).waitFor();
        await page.getByRole('button', { name: 'Add channel' }).click();
        await page.getByRole('menuitem', { name: 'Webhook' }).click();
        const channel = page.locator('[data-slot="channel"]').last();
        await channel.getByLabel('Name').fill('E2E receiver');
        await channel.getByLabel('URL', { exact: true }).fill(receiver.url);
        await channel.locator('[data-slot="plain-http-note"]').waitFor();
        check(await channel.getByRole('button', { name: 'Send test' }).isDisabled(), 'a new channel cannot test before it is saved');
        await channel.getByRole('button', { name: 'Add', exact: true }).click();
        await channel.getByLabel('Value of Authorization').fill(SECRET);
        await page.getByRole('button', { name: 'Save', exact: true }).click();
        await page.locator('[data-slot="save-notice"][data-kind="saved"]').waitFor();

        // The program answers that a header is set, never its value: not in its answer, not in the page.
        const stored = await settingsOf(base);
        const saved = stored.channels.find((c) => c.name === 'E2E receiver');
        check(saved && saved.secret_set === true && saved.url === receiver.url, `stored channel ${JSON.stringify(saved)}`);
        check(!JSON.stringify(stored).includes('e2e-only'), 'the secret came back in GET /api/settings');
        await page.reload();
        const again = page.locator(`[data-slot="channel"][data-channel-id="${saved.id}"]`);
        check((await again.locator('[data-slot="secret-status"]').textContent()) === 'Set · Authorization', 'secret status after reload');
        check(!(await page.content()).includes('e2e-only'), 'the secret is in the page');

        await again.getByRole('button', { name: 'Send test' }).click();
        const outcome = again.locator('[data-slot="test-outcome"]');
        await outcome.waitFor({ timeout: 15_000 });
        const said = await outcome.textContent();
        check(said.includes('Delivered: the receiver answered 202'), `outcome: ${said}`);
        check((await outcome.getAttribute('data-status')) === '202', 'outcome status');
        const body = await again.locator('[data-slot="test-body"]').textContent();
        check(body === RECEIVER_ANSWER.slice(0, 200), `receiver's answer as shown (${body.length} chars): ${body.slice(0, 40)}…`);

        // The receiver got one POST, with the header kept as a secret.
        const hits = receiver.requests.filter((r) => r.url === '/hook');
        check(hits.length === 1 && hits[0].method === 'POST', `requests at the receiver: ${hits.length}`);
        check(hits[0].headers.authorization === SECRET, 'the stored header reached the receiver');
        check(hits[0].headers['content-type']?.startsWith('application/json'), `content type ${hits[0].headers['content-type']}`);
        JSON.parse(hits[0].body);

        // The test is the channel's last delivery at once, and in the delivery log (after a reload too).
        await again.locator('[data-slot="last-delivery"]', { hasText: 'status 202' }).waitFor();
        await page.locator('[data-slot="delivery"]', { hasText: 'E2E receiver' }).first().waitFor();
        await page.reload();
        await page.locator('[data-slot="delivery"]', { hasText: 'E2E receiver' }).first().waitFor({ timeout: 20_000 });
        await shot(page, 'settings-channel-tested-en');
      });
    } finally {
      await receiver.close();
      const status = await putSettings(base, (s) => ({ ...s, channels: s.channels.filter((c) => c.name !== 'E2E receiver') }));
      check(status === 200, `clean-up PUT answered ${status}`);
    }
  });

  await test('settings: mute from the table row, unmute on the Settings page, mute and unmute from the device dialog', async () => {
    const app = 'Relay2PM';
    const { id } = FLEET[app];
    const name = title(app);
    await withPage(async (page) => {
      await openFleet(page, base, check);
      await page.goto(`${base}devices?view=table`);
      const row = page.locator(`[data-slot="device-table-row"][data-device-id="${id}"]`);
      await row.getByRole('button', { name: `Mute ${name} (not muted)` }).click();
      await page.getByRole('menuitem', { name: 'For 1 hour' }).click();
      await page.locator('[data-sonner-toast]', { hasText: `${name} is muted until` }).waitFor();
      await row.locator('[data-slot="mute-menu"][data-muted="true"]').waitFor();
      // The row's menu did not open the device.
      check(!page.url().includes(id), `the row click opened ${page.url()}`);
      let mute = (await settingsOf(base)).alerts.muted.find((m) => m.device_id === id);
      const left = Date.parse(mute?.until ?? '') - Date.now();
      check(left > 55 * 60_000 && left <= 60 * 60_000, `mute ends in ${left} ms`);

      await page.getByRole('navigation').getByRole('link', { name: 'Settings' }).click();
      const listed = page.locator(`[data-slot="mute"][data-device-id="${id}"]`);
      await listed.waitFor();
      await shot(page, 'settings-muted-en');
      await listed.getByRole('button', { name: `Unmute ${name}` }).click();
      await listed.waitFor({ state: 'detached' });
      check(!(await settingsOf(base)).alerts.muted.some((m) => m.device_id === id), 'still muted after Unmute');

      await page.goto(`${base}devices/${id}`);
      const dialog = page.getByTestId('device-detail-dialog');
      // By keyboard: Enter opens the menu on its first choice, the arrows move, Enter picks.
      await dialog.getByRole('button', { name: `Mute ${name} (not muted)` }).focus();
      await page.keyboard.press('Enter');
      await page.waitForFunction(() => document.activeElement?.getAttribute('data-choice') === '1h');
      for (let i = 0; i < 3; i++) await page.keyboard.press('ArrowDown');
      check((await page.evaluate(() => document.activeElement?.getAttribute('data-choice'))) === 'forever', 'arrows reached "Until unmuted"');
      await page.keyboard.press('Enter');
      await dialog.getByRole('button', { name: `Mute ${name} (Muted until unmuted)` }).waitFor();
      mute = (await settingsOf(base)).alerts.muted.find((m) => m.device_id === id);
      check(mute && mute.until === null, `mute from the dialog: ${JSON.stringify(mute)}`);
      // Escape closes the menu and leaves the dialog open.
      await dialog.getByRole('button', { name: `Mute ${name} (Muted until unmuted)` }).click();
      await page.keyboard.press('Escape');
      await page.getByRole('menu').waitFor({ state: 'detached' });
      check(await dialog.isVisible(), 'Escape in the menu closed the dialog');
      await dialog.getByRole('button', { name: `Mute ${name} (Muted until unmuted)` }).click();
      await page.getByRole('menuitem', { name: 'Unmute', exact: true }).click();
      await dialog.getByRole('button', { name: `Mute ${name} (not muted)` }).waitFor();
      check(!(await settingsOf(base)).alerts.muted.some((m) => m.device_id === id), 'still muted after the dialog’s Unmute');
    });
  });

  await test('settings: each mute and unmute is an event of the device’s history, shown on its History tab', async () => {
    const { id } = FLEET.Dimmer;
    const post = (path, body) => fetch(`${base}api/alerts/${path}`, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
    check((await post('mute', { device_id: id, until: null })).status === 200, 'mute');
    check((await post('unmute', { device_id: id })).status === 200, 'unmute');
    // The history writes its events on its own task: asked again until they are there (bounded).
    let kinds = [];
    for (const deadline = Date.now() + 10_000; Date.now() < deadline; await new Promise((r) => setTimeout(r, 250))) {
      const events = (await (await fetch(`${base}api/events?device=${id}&limit=20`)).json()).data?.events ?? [];
      kinds = events.map((e) => e.kind).filter((k) => k === 'muted' || k === 'unmuted');
      if (kinds.length >= 2) break;
    }
    check(kinds.slice(0, 2).join(',') === 'unmuted,muted', `mute events: ${kinds}`);
    await withPage(async (page) => {
      await page.goto(`${base}devices/${id}`);
      const dialog = page.getByTestId('device-detail-dialog');
      await dialog.locator('[data-tab="history"]').click();
      await dialog.locator('[data-slot="history-events"] [data-kind="muted"]', { hasText: 'Muted until unmuted' }).waitFor();
      await dialog.locator('[data-slot="history-events"] [data-kind="unmuted"]', { hasText: 'Unmuted' }).waitFor();
    });
  });

  await test('settings: keyboard only: reach the site name by Tab, change it and save with Enter; a stale save is told', async () => {
    const before = (await settingsOf(base)).site.name;
    try {
      await withPage(async (page) => {
        await page.goto(`${base}settings`);
        const field = page.getByLabel('Site name');
        await field.waitFor();
        let reached = false;
        for (let i = 0; i < 30 && !reached; i++) {
          await page.keyboard.press('Tab');
          reached = await field.evaluate((el) => el === document.activeElement);
        }
        check(reached, 'Tab never reached the site name');
        await page.keyboard.press('ControlOrMeta+a');
        await page.keyboard.type('Keyboard site');
        await page.keyboard.press('Enter');
        await page.locator('[data-slot="save-notice"][data-kind="saved"]').waitFor();
        check((await settingsOf(base)).site.name === 'Keyboard site', 'saved by Enter');

        // Saved elsewhere meanwhile: this page's save is refused and it shows what is stored.
        check((await putSettings(base, (s) => ({ ...s, site: { name: 'Changed elsewhere' } }))) === 200, 'the other save');
        await field.fill('Stale edit');
        await page.keyboard.press('Enter');
        await page.locator('[data-slot="save-notice"][data-kind="conflict"]').waitFor();
        check((await field.inputValue()) === 'Changed elsewhere', `after the conflict the field shows ${await field.inputValue()}`);
        check((await settingsOf(base)).site.name === 'Changed elsewhere', 'the stale save changed something');
      });
    } finally {
      await putSettings(base, (s) => ({ ...s, site: { name: before } }));
    }
  });

  await test('settings: the site’s device password set by keyboard is stored as set, never shown or answered; the section in both languages', async () => {
    const before = (await settingsOf(base)).device_auth;
    check(before && before.password_set === false, `device_auth before: ${JSON.stringify(before)}`);
    try {
      await withPage(async (page) => {
        await page.goto(`${base}settings`);
        const section = page.locator('[data-slot="settings-device-auth"]');
        await section.getByRole('heading', { level: 2, name: 'Device passwords' }).waitFor();
        const status = section.locator('[data-slot="device-auth-site"] [data-slot="password-status"]');
        check((await status.textContent()) === 'Not set', `status before: ${await status.textContent()}`);
        await section.getByRole('button', { name: 'Set password' }).first().focus();
        await page.keyboard.press('Enter');
        const input = section.getByLabel('Site device password');
        await input.focus();
        await page.keyboard.type(DEVICE_PASSWORD);
        check((await input.getAttribute('type')) === 'password', 'the password is typed into a password field');
        await page.keyboard.press('Enter');
        await page.locator('[data-slot="save-notice"][data-kind="saved"]').waitFor();

        const stored = await settingsOf(base);
        check(stored.device_auth.password_set === true && stored.device_auth.user === 'admin', `device_auth after: ${JSON.stringify(stored.device_auth)}`);
        check(!JSON.stringify(stored).includes(DEVICE_PASSWORD), 'the password came back in GET /api/settings');
        await status.filter({ hasText: 'Set' }).waitFor();
        check(!(await page.content()).includes(DEVICE_PASSWORD), 'the password is in the page after the save');
        await page.reload();
        await status.waitFor();
        check((await status.textContent()) === 'Set', `status after reload: ${await status.textContent()}`);
        check(!(await page.content()).includes(DEVICE_PASSWORD), 'the password is in the page after a reload');
      });
      // The device dialog's hint leads here; the section in both languages, with a device of its own.
      const { id } = FLEET.Relay2PM;
      const added = await putSettings(base, (s) => ({ ...s, device_auth: { user: 'admin', overrides: [{ device_id: id, user: 'installer' }] } }));
      check(added === 200, `override PUT answered ${added}`);
      check((await settingsOf(base)).device_auth.password_set === true, 'a PUT leaving the site password out removed it');
      const findings = [];
      for (const locale of Object.keys(LANGUAGES)) {
        await withPage(
          async (page) => {
            await page.goto(`${base}settings#device-passwords`);
            const section = page.locator('[data-slot="settings-device-auth"]');
            await section.locator('[data-slot="device-auth-site"] [data-slot="password-status"][data-set="true"]').waitFor();
            await section.locator(`[data-slot="device-override"][data-device-id="${id}"]`).waitFor();
            await section.locator('[data-slot="override-device"] option').nth(1).waitFor({ state: 'attached' });
            await page.waitForTimeout(150);
            await section.screenshot({ path: join(artifacts, `settings-device-passwords-${locale.slice(0, 2)}.png`) });
            findings.push(...(await seriousA11yFindings(page)).map((f) => `${locale}: ${f}`));
          },
          { locale },
        );
      }
      check(findings.length === 0, `findings:\n${findings.join('\n')}`);
    } finally {
      const status = await putSettings(base, (s) => ({ ...s, device_auth: { user: 'admin', password: null, overrides: [] } }));
      check(status === 200, `clean-up PUT answered ${status}`);
    }
  });

  await test('settings: the header link in both languages, screenshots, and no serious axe findings', async () => {
    const findings = [];
    for (const [locale, text] of Object.entries(LANGUAGES)) {
      const lang = locale.slice(0, 2);
      for (const [label, viewport] of Object.entries({ desktop: { width: 1280, height: 800 }, phone: { width: 390, height: 844 } })) {
        await withPage(
          async (page) => {
            await page.goto(`${base}devices`);
            await page.getByRole('navigation').getByRole('link', { name: text.link }).click();
            await page.waitForURL(`${base}settings`);
            await page.getByRole('heading', { level: 1, name: text.heading }).waitFor();
            await page.getByRole('heading', { level: 2, name: text.channels }).waitFor();
            await page.waitForTimeout(300);
            await shot(page, `settings-${lang}-${label}`);
            findings.push(...(await seriousA11yFindings(page)).map((f) => `${lang} ${label}: ${f}`));
            // The add menu and the invalid-field state too.
            await page.locator('[data-slot="add-channel"]').click();
            await page.locator('[data-slot="dropdown-menu-content"]').waitFor();
            await page.waitForTimeout(400); // its fade-in over, so colours are final
            findings.push(...(await seriousA11yFindings(page)).map((f) => `${lang} ${label} menu: ${f}`));
            await page.locator('[data-slot="dropdown-menu-content"] [data-type="ntfy"]').click();
            await page.locator('[data-slot="settings-save"]').click();
            await page.locator('[data-slot="field-error"]').first().waitFor();
            findings.push(...(await seriousA11yFindings(page)).map((f) => `${lang} ${label} errors: ${f}`));
            if (label === 'desktop') await shot(page, `settings-errors-${lang}`);
          },
          { locale, viewport },
        );
      }
    }
    check(findings.length === 0, `findings:\n${findings.join('\n')}`);
  });
}

// Alone: with the shared harness.
if (process.argv[1] && fileURLToPath(import.meta.url) === process.argv[1]) {
  const { test, check, finish } = createHarness();
  await run({ test, check, base: baseUrl(), artifacts: artifactsDir() });
  finish();
}
