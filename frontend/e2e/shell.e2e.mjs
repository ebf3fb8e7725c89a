// The shell of the web UI: the landing route, the language menu, path
// matching and the error cards.
import { join } from 'node:path';
import { launch } from './browser.mjs';

export async function run({ test, check, base, artifacts }) {
  const VIEWPORTS = {
    desktop: { width: 1280, height: 800 },
    phone: { width: 390, height: 844 },
  };

  const htmlLang = (page) => page.evaluate(() => document.documentElement.lang);
  const shot = (page, name) => page.screenshot({ path: join(artifacts, `${name}.png`) });

  /** Runs fn with a page on a fresh profile at each of the two screen sizes. */
  async function atBothSizes(fn) {
    for (const [label, viewport] of Object.entries(VIEWPORTS)) {
      const browser = await launch({ viewport });
      try {
        await fn(await browser.context.newPage(), label);
      } finally {
        await browser.close();
      }
    }
  }

  await test('shell: "/" lands on /devices and replaces the history entry', async () => {
    const browser = await launch();
    try {
      const page = await browser.context.newPage();
      await page.goto(base);
      await page.waitForURL(`${base}devices`);
      await page.getByRole('link', { name: 'Tamrix IBMS' }).waitFor();
      check((await page.title()) === 'Tamrix Smart Building Management System', 'document title');
      await page.goBack();
      check(page.url() !== base, `going back returned to ${page.url()}`);
    } finally {
      await browser.close();
    }
  });

  await test('shell: the language menu switches texts and the document language, and is remembered', async () => {
    await atBothSizes(async (page, label) => {
      await page.goto(`${base}devices`);
      const trigger = page.getByRole('button', { name: 'Language' });
      await trigger.waitFor();
      check((await htmlLang(page)) === 'en', `lang in English: ${await htmlLang(page)}`);
      await shot(page, `devices-en-${label}`);

      await trigger.click();
      const menu = page.getByRole('menu');
      await menu.waitFor();
      check((await page.getByRole('menuitemradio', { name: 'English' }).getAttribute('aria-checked')) === 'true', 'English marked');
      await shot(page, `language-menu-${label}`);
      await page.getByRole('menuitemradio', { name: '简体中文' }).click();
      await menu.waitFor({ state: 'detached' });

      await page.getByRole('button', { name: '语言' }).waitFor();
      check((await htmlLang(page)) === 'zh-CN', `lang in Chinese: ${await htmlLang(page)}`);
      check((await page.title()) === 'Tamrix Smart Building Management System', 'title unchanged by language');
      await shot(page, `devices-zh-${label}`);

      await page.reload();
      await page.getByRole('button', { name: '语言' }).waitFor();
      check((await htmlLang(page)) === 'zh-CN', 'Chinese kept after reload');
    });
  });

  await test('shell: paths match without regard to case or a trailing slash; unknown paths show the not-found card', async () => {
    const browser = await launch();
    try {
      const page = await browser.context.newPage();
      await page.goto(`${base}Devices/`);
      await page.getByRole('link', { name: 'Tamrix IBMS' }).waitFor();
      for (const path of ['foo', 'devices/abc/def', 'error']) {
        await page.goto(`${base}${path}`);
        await page.getByRole('heading', { level: 1, name: '404' }).waitFor();
        await page.getByRole('button', { name: 'Back to devices' }).waitFor();
      }
      // The logo's host is out of reach here: the page shows its own wordmark instead.
      await page.waitForFunction(() => document.querySelector('[data-slot="error-logo"]')?.getAttribute('src')?.startsWith('data:image/svg+xml'));
      check(await page.locator('[data-slot="error-logo"]').evaluate((img) => img.complete && img.naturalWidth > 0), 'wordmark drawn');
    } finally {
      await browser.close();
    }
  });

  await test('shell: /error/unauthorization shows the 401 card and /error/x the 404 card', async () => {
    await atBothSizes(async (page, label) => {
      await page.goto(`${base}error/unauthorization`);
      await page.getByRole('heading', { level: 1, name: '401' }).waitFor();
      await page.getByRole('heading', { level: 2, name: 'Unauthorized' }).waitFor();
      await shot(page, `error-401-${label}`);

      await page.goto(`${base}error/x`);
      await page.getByRole('heading', { level: 1, name: '404' }).waitFor();
      await page.getByRole('heading', { level: 2, name: 'Page Not Found' }).waitFor();
      await shot(page, `error-404-${label}`);

      await page.getByRole('button', { name: 'Back to devices' }).click();
      await page.waitForURL(`${base}devices`);
      await page.goBack();
      await page.waitForURL(`${base}error/x`);
    });
  });
}
