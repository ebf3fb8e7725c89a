// The header's scan state against the real program: the last scan and the
// next one while none runs; a scan over an extra range (silent addresses
// behind a route added here) shown with its ring, counts and Stop, in both
// languages and axe clean; Stop ends it as a stopped scan; Scan LAN right
// after says when a scan is possible.
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { launch } from './browser.mjs';
import { seriousA11yFindings } from './devices.e2e.mjs';

const LANGUAGE_KEY = 'tamrix.language';

export async function run({ test, check, base, artifacts }) {
  const api = (path, init) => fetch(new URL(path, base), init).then((r) => r.json());
  const status = (page) => page.locator('[data-slot="scan-status"]');
  const shot = (page, name) => page.screenshot({ path: join(artifacts, `${name}.png`) });

  await test('scan state: the header shows the last and the next scan, a running scan with its ring and Stop, in both languages, axe clean', async () => {
    const browser = await launch({ viewport: { width: 1280, height: 800 } });
    try {
      const page = await browser.context.newPage();
      await page.goto(`${base}devices`);
      // The first scan (the lab's /28) ends within seconds of the start.
      await status(page).locator('[data-slot="scan-idle"]').waitFor({ timeout: 30_000 });
      const idle = (await status(page).textContent()) ?? '';
      check(/^last scan \d\d:\d\d, \d+ found, \d+ new · next \d\d:\d\d$/.test(idle), `idle text: ${idle}`);
      const findings = await seriousA11yFindings(page, 'header');
      check(findings.length === 0, `axe: ${findings.join('; ')}`);

      // Silent addresses behind a route: a scan that lasts until it is stopped.
      execFileSync('ip', ['route', 'add', '10.252.0.0/22', 'dev', 'v0']);
      const settings = (await api('api/settings')).data;
      settings.scan = { excluded_networks: [], ranges: [{ range: '10.252.0.0/22', label: 'Plant', enabled: true }] };
      const put = await api('api/settings', { method: 'PUT', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(settings) });
      check(put.code === 200, `PUT settings: ${JSON.stringify(put)}`);
      // The 80 s after the first scan.
      const last = (await api('api/scan/progress')).data.last;
      const wait = Date.parse(last.finished_at) + 81_000 - Date.now();
      if (wait > 0) await page.waitForTimeout(wait);

      await page.getByRole('button', { name: 'Scan LAN' }).first().click();
      const running = status(page).locator('[data-slot="scan-running"]');
      await running.waitFor({ timeout: 10_000 });
      const ring = running.getByRole('progressbar', { name: 'LAN scan progress' });
      check((await ring.getAttribute('aria-valuemax')) === String(14 + 1022), `ring max ${await ring.getAttribute('aria-valuemax')}`);
      check(/\d+ \/ 1,036/.test((await running.textContent()) ?? ''), `running text: ${await running.textContent()}`);
      check(/\d+ found, \d+ new/.test((await running.textContent()) ?? ''), 'found and new');
      await shot(page, 'scan-state-running-en');
      const runningFindings = await seriousA11yFindings(page, 'header');
      check(runningFindings.length === 0, `axe while running: ${runningFindings.join('; ')}`);

      // The same in Chinese.
      await page.evaluate((key) => localStorage.setItem(key, 'zh-CN'), LANGUAGE_KEY);
      await page.reload();
      const runningZh = status(page).locator('[data-slot="scan-running"]');
      await runningZh.waitFor({ timeout: 10_000 });
      check(/发现 \d+ 台，新增 \d+ 台/.test((await runningZh.textContent()) ?? ''), `Chinese: ${await runningZh.textContent()}`);
      await runningZh.getByRole('progressbar', { name: '局域网扫描进度' }).waitFor();
      await shot(page, 'scan-state-running-zh');
      const zhFindings = await seriousA11yFindings(page, 'header');
      check(zhFindings.length === 0, `axe in Chinese: ${zhFindings.join('; ')}`);

      // Stop, from the keyboard: the scan ends as a stopped one.
      await runningZh.getByRole('button', { name: '停止' }).focus();
      await page.keyboard.press('Enter');
      const stoppedIdle = status(page).locator('[data-slot="scan-idle"]');
      await stoppedIdle.waitFor({ timeout: 10_000 });
      check(/（已停止）/.test((await stoppedIdle.textContent()) ?? ''), `stopped: ${await stoppedIdle.textContent()}`);
      const after = (await api('api/scan/progress')).data;
      check(after.last.stopped === true && after.running === false, `progress after the stop: ${JSON.stringify(after)}`);

      // Back in English: Scan LAN now is refused, and the page says when a scan will be possible.
      await page.evaluate((key) => localStorage.setItem(key, 'en-US'), LANGUAGE_KEY);
      await page.reload();
      await status(page).locator('[data-slot="scan-idle"]').waitFor({ timeout: 10_000 });
      await page.getByRole('button', { name: 'Scan LAN' }).first().click();
      await page.locator('[data-sonner-toast]', { hasText: /the next one is possible at \d\d:\d\d/ }).waitFor({ timeout: 10_000 });
      await shot(page, 'scan-state-too-frequent-en');
    } finally {
      await browser.close();
    }
  });
}
