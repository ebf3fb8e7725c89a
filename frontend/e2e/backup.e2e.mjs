// What the toolbar says of the build and the site's files: Download backup
// saves the program's zip under its own name, and a build without a report
// address keeps Report disabled and says why, in both languages.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { launch } from './browser.mjs';

export async function run({ test, check, base, artifacts }) {
  await test('backup: Download backup saves tamrix-backup-<site>-<time>.zip holding db.json and site.sqlite', async () => {
    const browser = await launch();
    try {
      const page = await browser.context.newPage();
      await page.goto(`${base}devices`);
      const link = page.getByRole('link', { name: 'Download backup' });
      await link.waitFor();
      const [download] = await Promise.all([page.waitForEvent('download'), link.click()]);
      const name = download.suggestedFilename();
      check(/^tamrix-backup-[A-Za-z0-9-]{1,40}-\d{8}-\d{6}\.zip$/.test(name), `file name ${name}`);
      const file = join(artifacts, 'backup-download.zip');
      await download.saveAs(file);
      const bytes = readFileSync(file);
      check(bytes.subarray(0, 4).equals(Buffer.from([0x50, 0x4b, 0x03, 0x04])), 'a zip');
      const text = bytes.toString('latin1');
      check(text.includes('db.json') && text.includes('site.sqlite'), 'holds db.json and site.sqlite');
    } finally {
      await browser.close();
    }
  });

  for (const [locale, label, why] of [
    ['en-US', 'Report', 'This build has no report address'],
    ['zh-CN', '上报', '此版本没有上报地址'],
  ]) {
    await test(`build: without a report address, Report is disabled and says why (${locale})`, async () => {
      const browser = await launch({ locale });
      try {
        const page = await browser.context.newPage();
        await page.goto(`${base}devices`);
        const button = page.getByRole('button', { name: `${label}: ${why}` });
        await button.waitFor();
        check(await button.isDisabled(), 'Report is disabled');
        check((await button.getAttribute('title')) === why, `title ${await button.getAttribute('title')}`);
        const info = await page.evaluate(async () => (await fetch('/api/build')).json());
        check(info.data.report_address === false && /^\d+\.\d+\.\d+/.test(info.data.version), JSON.stringify(info));
      } finally {
        await browser.close();
      }
    });
  }
}
