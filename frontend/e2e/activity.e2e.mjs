// Browser tests of the Activity page against the running program and its
// simulated fleet (tests/e2e/run-browser-tests): the program's first scan
// found the whole fleet at once, shown as one entry that opens; devices
// offline for more than a week fold into one line that opens. Both languages,
// axe clean, by keyboard.
//
// A week-long outage cannot happen during a test: the page's own answers of
// the list and the states are extended, in this browser only, by 150 records
// dead for weeks. Everything else is the program's.
//
// Used by run.mjs (run(ctx)); can also run alone: TAMRIX_URL=... node e2e/activity.e2e.mjs
import { fileURLToPath } from 'node:url';
import { join } from 'node:path';
import { baseUrl, launch } from './browser.mjs';
import { artifactsDir, createHarness } from './harness.mjs';
import { FLEET, openFleet, seriousA11yFindings } from './devices.e2e.mjs';

const LANGUAGES = {
  'en-US': {
    htmlLang: 'en',
    activityLink: 'Activity',
    fold: '150 offline for more than 7 days',
    scan: /^(\d+) devices discovered by the scan at \d{2}:\d{2}$/,
    columns: ['Name', 'Address', 'Model', 'Last answer', 'Offline since'],
    discovered: /· Discovered at 10\.250\.0\.\d+$/,
  },
  'zh-CN': {
    htmlLang: 'zh-CN',
    activityLink: '动态',
    fold: '150 台离线超过 7 天',
    scan: /^扫描于 \d{2}:\d{2} 发现 (\d+) 台设备$/,
    columns: ['名称', '地址', '型号', '最后响应', '离线起始'],
    discovered: /· 在 10\.250\.0\.\d+ 发现$/,
  },
};

const DAY = 86_400_000;
const DEAD = 150;

/** 150 records of devices that stopped answering 10 to 159 days ago, as the list route words them. */
function deadRecords(now) {
  return Array.from({ length: DEAD }, (_, i) => {
    const seen = new Date(now - (10 + i) * DAY).toISOString();
    return {
      id: `0000dead${String(i).padStart(4, '0')}`,
      model: 'TRX-PLG-S3',
      app: 'PlugS',
      gen: 3,
      scan_ip: `10.250.1.${i + 1}`,
      tamrix_status: null,
      tamrix_setting: { sys: { device: { name: `Old plug ${i + 1}` } } },
      updated_at: seen,
      created_at: seen,
      provision: '',
      auth_enabled: false,
    };
  });
}

/** Extends the page's list and states answers by the dead records. */
async function withDeadRecords(page) {
  const dead = deadRecords(Date.now());
  await page.route(/\/api\/devices$/, async (route) => {
    const reply = await (await route.fetch()).json();
    await route.fulfill({ json: { ...reply, data: [...(reply.data ?? []), ...dead] } });
  });
  await page.route(/\/api\/devices\/states$/, async (route) => {
    const reply = await (await route.fetch()).json();
    const extra = Object.fromEntries(dead.map((d) => [d.id, { state: 'offline', since: d.updated_at, last_seen: d.updated_at, checked: true }]));
    await route.fulfill({ json: { ...reply, data: { ...(reply.data ?? {}), ...extra } } });
  });
}

export async function run({ test, check, base, artifacts }) {
  const shot = (page, name) => page.screenshot({ path: join(artifacts, `${name}.png`), fullPage: true });

  async function withPage(fn, locale) {
    const browser = await launch({ locale });
    try {
      await fn(await browser.context.newPage());
    } finally {
      await browser.close();
    }
  }

  await test('activity: week-long outages fold into one line and a scan\'s discoveries are one entry, each opening from the keyboard, in both languages, axe clean', async () => {
    for (const [locale, text] of Object.entries(LANGUAGES)) {
      await withPage(async (page) => {
        await withDeadRecords(page);
        await openFleet(page, base, check);
        await page.getByRole('navigation').getByRole('link', { name: text.activityLink }).click();
        await page.waitForURL(`${base}activity`);
        await page.getByTestId('activity-page').waitFor();
        check((await page.evaluate(() => document.documentElement.lang)) === text.htmlLang, `${locale}: document language`);

        // Offline now: a table with its columns; the dead records folded into one line.
        const table = page.locator('[data-slot="offline-table"]');
        await table.waitFor();
        const headers = await table.locator('th').allTextContents();
        check(JSON.stringify(headers) === JSON.stringify(text.columns), `${locale}: columns ${headers}`);
        const rows = table.locator('tbody tr[data-device-id]');
        const dead = () => rows.evaluateAll((els) => els.filter((e) => e.getAttribute('data-device-id').startsWith('0000dead')).length);
        check((await dead()) === 0, `${locale}: dead records shown before the fold opens: ${await dead()}`);
        const fold = page.getByRole('button', { name: text.fold });
        check((await fold.getAttribute('aria-expanded')) === 'false', `${locale}: the fold starts closed`);
        await fold.focus();
        await page.keyboard.press('Enter');
        await page.waitForFunction(() => document.querySelectorAll('[data-slot="offline-table"] tbody tr[data-device-id^="0000dead"]').length === 150);
        check((await fold.getAttribute('aria-expanded')) === 'true', `${locale}: the fold says it is open`);
        // Newest outage first inside the fold too: 10 days before 159.
        const order = await rows.evaluateAll((els) => els.map((e) => e.getAttribute('data-device-id')).filter((id) => id.startsWith('0000dead')));
        check(order[0] === '0000dead0000' && order[149] === '0000dead0149', `${locale}: fold order ${order[0]} … ${order[149]}`);
        let findings = await seriousA11yFindings(page);
        check(findings.length === 0, `${locale}: Activity page with the fold open:\n${findings.join('\n')}`);
        await shot(page, `activity-folded-open-${locale}`);
        await page.keyboard.press('Space');
        await page.waitForFunction(() => document.querySelectorAll('[data-slot="offline-table"] tbody tr[data-device-id^="0000dead"]').length === 0);

        // The first scan found the whole fleet: one entry, not a row per device.
        const group = page.locator('[data-slot="event-list"] > li[data-slot="scan-group"]').last();
        await group.waitFor({ timeout: 30_000 });
        const opener = group.getByRole('button').first();
        const said = (await opener.textContent()).trim();
        const m = text.scan.exec(said);
        check(m !== null, `${locale}: scan entry "${said}"`);
        const fleetIds = Object.values(FLEET).map((d) => d.id);
        check(Number(m[1]) >= fleetIds.length - 1, `${locale}: the scan found ${m[1]} devices`);
        const loose = await page.locator('[data-slot="event-list"] > li[data-kind="discovered"]:not([data-slot="scan-group"])').count();
        check(loose === 0, `${locale}: ${loose} discoveries of the scan listed on their own`);
        await opener.focus();
        await page.keyboard.press('Enter');
        const inner = group.locator('[data-slot="scan-group-events"] > li');
        await inner.first().waitFor();
        check((await inner.count()) === Number(m[1]), `${locale}: the entry opens to ${await inner.count()} discoveries, said ${m[1]}`);
        const innerText = await inner.first().locator('span').first().textContent();
        check(text.discovered.test(innerText), `${locale}: discovery "${innerText}"`);
        const linked = await inner.evaluateAll((els) => els.map((e) => e.querySelector('a')?.getAttribute('href')?.split('/').pop()));
        for (const id of fleetIds.filter((id) => id !== FLEET.HTSensor.id)) check(linked.includes(id), `${locale}: the scan's entry lacks ${id}: ${linked}`);
        findings = await seriousA11yFindings(page);
        check(findings.length === 0, `${locale}: Activity page with the scan open:\n${findings.join('\n')}`);
        await group.scrollIntoViewIfNeeded();
        await shot(page, `activity-scan-open-${locale}`);
      }, locale);
    }
  });
}

// Alone: with the shared harness.
if (process.argv[1] && fileURLToPath(import.meta.url) === process.argv[1]) {
  const { test, check, finish } = createHarness();
  await run({ test, check, base: baseUrl(), artifacts: artifactsDir() });
  finish();
}
