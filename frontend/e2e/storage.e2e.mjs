// A program that cannot write to its data folder: the banner that says the
// changes will not be saved stays on every page, in both languages, and the
// page is still usable and axe-clean with it. tests/e2e/run-browser-tests
// runs this suite's program in a folder made read-only for it
// (TAMRIX_DATA_DIR names the folder).
import { join } from 'node:path';
import { launch } from './browser.mjs';
import { seriousA11yFindings } from './devices.e2e.mjs';

export async function run({ test, check, base, artifacts }) {
  const folder = process.env.TAMRIX_DATA_DIR ?? '';
  const LANGUAGES = {
    'en-US': `Changes will not be saved: the program cannot write to ${folder}`,
    'zh-CN': `更改将不会被保存：程序无法写入 ${folder}`,
  };

  await test('storage: a folder the program cannot write to is said on every page, in both languages', async () => {
    check(folder !== '', 'TAMRIX_DATA_DIR names the program\'s folder');
    for (const [locale, text] of Object.entries(LANGUAGES)) {
      const browser = await launch({ locale });
      try {
        const page = await browser.context.newPage();
        await page.goto(`${base}devices`);
        const banner = page.locator('[data-slot="storage-banner"]');
        await banner.waitFor({ timeout: 30_000 });
        check((await banner.getAttribute('role')) === 'alert', `${locale}: the banner is announced`);
        check((await banner.textContent()).trim() === text, `${locale}: banner text ${await banner.textContent()}`);
        // The devices are still listed beneath it.
        await page.locator('[data-slot="device-card"]').first().waitFor({ timeout: 60_000 });
        const findings = await seriousA11yFindings(page);
        check(findings.length === 0, `${locale}: accessibility findings ${findings.join('; ')}`);
        await page.screenshot({ path: join(artifacts, `storage-banner-${locale}.png`) });

        // It stays on the other pages too.
        await page.goto(`${base}activity`);
        await banner.waitFor({ timeout: 30_000 });
        check((await banner.textContent()).trim() === text, `${locale}: banner on the Activity page`);
      } finally {
        await browser.close();
      }
    }
  });
}
