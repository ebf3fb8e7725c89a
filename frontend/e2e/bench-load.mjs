// Measures what loading /devices costs: the bytes of JavaScript and CSS the
// page fetches (raw and gzip-compressed) and the time until the first render
// of the layout, in headless chromium. Prints figures; asserts nothing.
//   TAMRIX_URL=http://127.0.0.1:8081/ node e2e/bench-load.mjs [runs]
import { gzipSync } from 'node:zlib';
import { baseUrl, launch } from './browser.mjs';

const base = baseUrl();
const runs = Math.max(1, Number(process.argv[2] ?? 5));

async function measureOnce() {
  const browser = await launch();
  try {
    const page = await browser.context.newPage();
    const assets = new Map();
    page.on('response', async (res) => {
      const url = new URL(res.url());
      const kind = url.pathname.endsWith('.js') ? 'js' : url.pathname.endsWith('.css') ? 'css' : null;
      if (!kind || assets.has(url.pathname)) return;
      assets.set(url.pathname, { kind, body: res.body().catch(() => Buffer.alloc(0)) });
    });
    const start = Date.now();
    await page.goto(`${base}devices`);
    await page.getByRole('link', { name: 'Tamrix IBMS' }).waitFor();
    const firstRenderMs = Date.now() - start;
    await page.waitForLoadState('networkidle');
    const nav = await page.evaluate(() => {
      const [n] = performance.getEntriesByType('navigation');
      return { domContentLoaded: n.domContentLoadedEventEnd, load: n.loadEventEnd };
    });
    const totals = { js: { raw: 0, gzip: 0, files: 0 }, css: { raw: 0, gzip: 0, files: 0 } };
    for (const { kind, body } of assets.values()) {
      const bytes = await body;
      totals[kind].raw += bytes.length;
      totals[kind].gzip += gzipSync(bytes, { level: 9 }).length;
      totals[kind].files += 1;
    }
    return { firstRenderMs, nav, totals, files: [...assets.keys()] };
  } finally {
    await browser.close();
  }
}

const results = [];
for (let i = 0; i < runs; i++) results.push(await measureOnce());

const kb = (n) => `${(n / 1024).toFixed(1)} KiB`;
const { totals, files } = results[0];
console.log(`/devices loads ${files.length} script and style files:`);
for (const f of files.sort()) console.log(`  ${f}`);
for (const kind of ['js', 'css']) {
  const t = totals[kind];
  console.log(`${kind.toUpperCase().padEnd(3)} ${t.files} files  raw ${kb(t.raw)} (${t.raw} B)  gzip ${kb(t.gzip)} (${t.gzip} B)`);
}
const times = results.map((r) => r.firstRenderMs).sort((a, b) => a - b);
const median = times[Math.floor(times.length / 2)];
console.log(`time to first render (navigation start to header visible), ${runs} cold runs: median ${median} ms, min ${times[0]} ms, max ${times.at(-1)} ms`);
console.log(`DOMContentLoaded (first run): ${results[0].nav.domContentLoaded.toFixed(0)} ms`);
