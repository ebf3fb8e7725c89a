// Benchmark: the devices page at N devices (default 2,000) following its live
// stream while every device is refreshed once a minute, in the system's
// headless chromium. Prints, for the cards and the table: the reply-to-paint
// time of the list, the switch from cards to table, and while a minute of
// changes is applied the main thread's work per second and its longest task;
// and the stream's bytes per minute. Asserts nothing.
//
//   tests/lab/netns-lab -- node frontend/e2e/bench-live.mjs [--dist DIR] [--devices N] [--seconds S]
//
// Serves a built UI (default frontend/dist) from a tiny HTTP server on
// 127.0.0.1 that answers GET /api/devices with N generated records and
// GET /api/stream with a "devices" message a second holding the records
// refreshed in that second (N / 60). Chromium must run inside a private
// network namespace.
import { createReadStream, existsSync, statSync } from 'node:fs';
import { createServer } from 'node:http';
import { extname, join, normalize, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launch } from './browser.mjs';

function option(name, fallback) {
  const i = process.argv.indexOf(name);
  return i > 0 && process.argv[i + 1] ? process.argv[i + 1] : fallback;
}
const dist = resolve(option('--dist', fileURLToPath(new URL('../dist', import.meta.url))));
const deviceCount = Number(option('--devices', '2000'));
const seconds = Number(option('--seconds', '60'));
if (!existsSync(join(dist, 'index.html'))) {
  console.error(`no built UI in ${dist} (run "npm run build" first, or pass --dist)`);
  process.exit(2);
}

// A record of the list's form: a relay with its meter, Wi-Fi and system members.
function record(i, updatedAt) {
  const ip = `10.${20 + Math.floor(i / 65000)}.${Math.floor(i / 250) % 256}.${(i % 250) + 2}`;
  const id = `027a${(0x0a000000 + i).toString(16)}`;
  return {
    id,
    model: 'TRX-R2PM-EU',
    app: 'Relay2PM',
    gen: 2,
    scan_ip: ip,
    tamrix_status: {
      'switch:0': { id: 0, output: i % 2 === 0, apower: 118.4 + (Date.parse(updatedAt) % 100) / 10, voltage: 231.2, current: 0.54, aenergy: { total: 15234.7, by_minute: [1, 1, 1], minute_ts: 1714000000 }, temperature: { tC: 41.3, tF: 106.3 } },
      'switch:1': { id: 1, output: false, apower: 0, voltage: 231.2, current: 0, aenergy: { total: 842.1, by_minute: [0, 0, 0], minute_ts: 1714000000 }, temperature: { tC: 41.3, tF: 106.3 } },
      'input:0': { id: 0, type: 'switch', state: true },
      wifi: { sta_ip: ip, status: 'got ip', ssid: 'SiteNet', rssi: -50 - (i % 35) },
      sys: { mac: id.toUpperCase(), restart_required: false, available_updates: {}, uptime: 3600 + i, cfg_rev: 14, fw_id: '20240611-101500/1.4.2-g3c1f0e2' },
    },
    tamrix_setting: { sys: { device: { name: i % 3 === 0 ? `Room ${i}` : null } } },
    updated_at: updatedAt,
    created_at: '0001-01-01T00:00:00Z',
    provision: 'factory',
    auth_enabled: false,
  };
}

const now = new Date().toISOString();
const listBody = JSON.stringify({ code: 200, data: Array.from({ length: deviceCount }, (_, i) => record(i, now)) });
const TYPES = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8', '.css': 'text/css; charset=utf-8', '.svg': 'image/svg+xml', '.ico': 'image/x-icon' };
let streamBytes = 0;
let streamSince = 0;

function serveStream(res) {
  res.writeHead(200, { 'Content-Type': 'text/event-stream; charset=utf-8', 'Cache-Control': 'no-store' });
  let id = 1;
  let next = 0;
  const send = (text) => {
    streamBytes += Buffer.byteLength(text);
    res.write(text);
  };
  send(`retry: 3000\nid: ${id}\nevent: scan\ndata: {"running":false,"probed":0,"total":0}\n\n`);
  const perSecond = Math.ceil(deviceCount / 60);
  const timer = setInterval(() => {
    const at = new Date().toISOString();
    const batch = [];
    for (let k = 0; k < perSecond; k++, next = (next + 1) % deviceCount) batch.push(record(next, at));
    send(`id: ${++id}\nevent: devices\ndata: ${JSON.stringify(batch)}\n\n`);
  }, 1000);
  res.on('close', () => clearInterval(timer));
}

const server = createServer((req, res) => {
  const path = decodeURIComponent(new URL(req.url, 'http://x').pathname);
  if (path === '/api/devices') {
    res.writeHead(200, { 'Content-Type': 'application/json; charset=utf-8' });
    return res.end(listBody);
  }
  if (path === '/api/stream') return serveStream(res);
  if (path.startsWith('/api/')) {
    res.writeHead(404, { 'Content-Type': 'application/json; charset=utf-8' });
    return res.end(JSON.stringify({ code: 404, msg: `route ${path} not found` }));
  }
  let file = normalize(join(dist, path));
  if (!file.startsWith(dist) || !existsSync(file) || statSync(file).isDirectory()) file = join(dist, 'index.html');
  res.writeHead(200, { 'Content-Type': TYPES[extname(file)] ?? 'application/octet-stream' });
  createReadStream(file).pipe(res);
});
await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
const base = `http://127.0.0.1:${server.address().port}/`;

const collectLongTasks = () => {
  window.__longTasks = [];
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) window.__longTasks.push({ start: e.startTime, duration: e.duration });
  }).observe({ type: 'longtask', buffered: true });
};
const twoFrames = () => new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(() => ok(performance.now()))));

async function withPage(fn) {
  const browser = await launch({ viewport: { width: 1280, height: 800 } });
  try {
    const page = await browser.context.newPage();
    const cdp = await browser.context.newCDPSession(page);
    await cdp.send('Performance.enable');
    const threadTime = async () => (await cdp.send('Performance.getMetrics')).metrics.find((m) => m.name === 'ThreadTime')?.value ?? NaN;
    await page.addInitScript(collectLongTasks);
    return await fn(page, threadTime);
  } finally {
    await browser.close();
  }
}

const longestSince = (page, t) => page.evaluate((from) => Math.max(0, ...window.__longTasks.filter((e) => e.start >= from).map((e) => e.duration)), t);

async function replyToPaint(view) {
  return withPage(async (page) => {
    const selector = view === 'table' ? '[data-slot="device-table-row"]' : '[data-slot="device-grid"][data-state="ready"] [data-slot="device-card"]';
    await page.goto(`${base}devices${view === 'table' ? '?view=table' : ''}`);
    await page.waitForSelector(selector, { timeout: 120_000 });
    const painted = await page.evaluate(twoFrames);
    const replyEnd = await page.evaluate(() => performance.getEntriesByType('resource').find((e) => new URL(e.name).pathname === '/api/devices')?.responseEnd ?? NaN);
    const longest = await longestSince(page, 0);
    return { ms: painted - replyEnd, longest };
  });
}

async function viewSwitch() {
  return withPage(async (page) => {
    await page.goto(`${base}devices`);
    await page.waitForSelector('[data-slot="device-grid"][data-state="ready"] [data-slot="device-card"]', { timeout: 120_000 });
    await page.waitForTimeout(1500);
    const t0 = await page.evaluate(() => performance.now());
    await page.locator('[data-slot="view-switch"] button').nth(1).click();
    await page.waitForSelector('[data-slot="device-table-row"]');
    const painted = await page.evaluate(twoFrames);
    return { ms: painted - t0, longest: await longestSince(page, t0) };
  });
}

async function applyMinute(view) {
  return withPage(async (page, threadTime) => {
    await page.goto(`${base}devices${view === 'table' ? '?view=table' : ''}`);
    await page.locator('[data-slot="live-mark"][data-live="true"]').waitFor({ timeout: 60_000 });
    await page.waitForTimeout(2000);
    const t0 = await page.evaluate(() => performance.now());
    const cpu0 = await threadTime();
    const bytes0 = streamBytes;
    const wall0 = Date.now();
    await page.waitForTimeout(seconds * 1000);
    const cpuMs = ((await threadTime()) - cpu0) * 1000;
    const wallS = (Date.now() - wall0) / 1000;
    const longest = await longestSince(page, t0);
    return { workPerSecond: cpuMs / wallS, longest, bytesPerMinute: ((streamBytes - bytes0) / wallS) * 60 };
  });
}

const f = (n) => (Number.isFinite(n) ? n.toFixed(0) : 'n/a');
console.log(`live page: ${deviceCount} devices, each refreshed once a minute (${Math.ceil(deviceCount / 60)} records a second); list ${(listBody.length / 1e6).toFixed(2)} MB`);
for (const view of ['cards', 'table']) {
  const r = await replyToPaint(view);
  console.log(`  ${view}: reply to painted ${f(r.ms)} ms, longest task ${f(r.longest)} ms`);
}
const s = await viewSwitch();
console.log(`  cards -> table: switched and painted in ${f(s.ms)} ms, longest task ${f(s.longest)} ms`);
for (const view of ['cards', 'table']) {
  const m = await applyMinute(view);
  console.log(`  ${view}, applying ${seconds} s of changes: main-thread work ${f(m.workPerSecond)} ms/s, longest task ${f(m.longest)} ms; stream ${(m.bytesPerMinute / 1e6).toFixed(2)} MB/min`);
}
server.close();
process.exit(0);
