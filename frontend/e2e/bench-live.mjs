// Benchmark: the devices page at N devices (default 2,000) following its live
// stream while every device is refreshed once a minute, in the system's
// headless chromium. Prints, for the cards and the table: the reply-to-paint
// time of the list, the switch from cards to table, and while a minute of
// changes is applied the main thread's work per second and its longest task;
// and the stream's bytes per minute. Asserts nothing.
//
//   tests/lab/netns-lab -- node frontend/e2e/bench-live.mjs [--dist DIR] [--devices N] [--runs N] [--seconds S]
//
// Serves a built UI (default frontend/dist) from a tiny HTTP server on
// 127.0.0.1 that answers GET /api/devices with N generated records and
// GET /api/stream with a "devices" message a second holding the records
// refreshed in that second (N / 60). Chromium must run inside a private
// network namespace. The list's paint and the switch are measured --runs
// times (the median; the longest task is the worst of them), each in a fresh
// browser; the minute of changes once per view.
import { launch } from './browser.mjs';
import { builtUi, collectLongTasks, generatedIdentity, listReplyEnd, longestTaskSince, median, option, paintedAt, sendJson, serveUi, watchPaint } from './bench-common.mjs';

const dist = builtUi();
const deviceCount = Number(option('--devices', '2000'));
const seconds = Number(option('--seconds', '60'));
const runs = Number(option('--runs', '3'));

// A record of the list's form: a relay with its meter, Wi-Fi and system members.
function record(i, updatedAt) {
  const { ip, id } = generatedIdentity(i);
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

const { server, base } = await serveUi(dist, (path, res) => {
  if (path === '/api/devices') sendJson(res, 200, listBody);
  else if (path === '/api/stream') serveStream(res);
  else return false;
  return true;
});

async function withPage(fn, paintOf = null) {
  const browser = await launch({ viewport: { width: 1280, height: 800 } });
  try {
    const page = await browser.context.newPage();
    const cdp = await browser.context.newCDPSession(page);
    await cdp.send('Performance.enable');
    const threadTime = async () => (await cdp.send('Performance.getMetrics')).metrics.find((m) => m.name === 'ThreadTime')?.value ?? NaN;
    await page.addInitScript(collectLongTasks);
    if (paintOf) await page.addInitScript(watchPaint, paintOf);
    return await fn(page, threadTime);
  } finally {
    await browser.close();
  }
}

const CARD = '[data-slot="device-grid"][data-state="ready"] [data-slot="device-card"]';
const ROW = '[data-slot="device-table-row"]';

// From the end of the list reply to the list painted (two frames after its
// first card or row is in the document).
async function replyToPaint(view) {
  const selector = view === 'table' ? ROW : CARD;
  return withPage(async (page) => {
    await page.goto(`${base}devices${view === 'table' ? '?view=table' : ''}`);
    const painted = await paintedAt(page);
    return { ms: painted - (await listReplyEnd(page)), longest: await longestTaskSince(page, 0) };
  }, selector);
}

// From the click on "table" to the table painted.
async function viewSwitch() {
  return withPage(async (page) => {
    await page.goto(`${base}devices`);
    await page.waitForSelector(CARD, { timeout: 120_000 });
    await page.waitForTimeout(1500);
    await page.evaluate(watchPaint, ROW);
    const t0 = await page.evaluate(() => performance.now());
    await page.locator('[data-slot="view-switch"] button').nth(1).click();
    const painted = await paintedAt(page);
    return { ms: painted - t0, longest: await longestTaskSince(page, t0) };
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
    const longest = await longestTaskSince(page, t0);
    return { workPerSecond: cpuMs / wallS, longest, bytesPerMinute: ((streamBytes - bytes0) / wallS) * 60 };
  });
}

const f = (n) => (Number.isFinite(n) ? n.toFixed(0) : 'n/a');
console.log(`live page: ${deviceCount} devices, each refreshed once a minute (${Math.ceil(deviceCount / 60)} records a second); list ${(listBody.length / 1e6).toFixed(2)} MB`);
const repeat = async (measure) => {
  const all = [];
  for (let i = 0; i < runs; i++) all.push(await measure());
  return { ms: median(all.map((r) => r.ms)), longest: Math.max(...all.map((r) => r.longest)), each: all.map((r) => f(r.ms)).join(', ') };
};
for (const view of ['cards', 'table']) {
  const r = await repeat(() => replyToPaint(view));
  console.log(`  ${view}: reply to painted ${f(r.ms)} ms, longest task ${f(r.longest)} ms (${runs} runs: ${r.each} ms)`);
}
const s = await repeat(viewSwitch);
console.log(`  cards -> table: switched and painted in ${f(s.ms)} ms, longest task ${f(s.longest)} ms (${runs} runs: ${s.each} ms)`);
for (const view of ['cards', 'table']) {
  const m = await applyMinute(view);
  console.log(`  ${view}, applying ${seconds} s of changes: main-thread work ${f(m.workPerSecond)} ms/s, longest task ${f(m.longest)} ms; stream ${(m.bytesPerMinute / 1e6).toFixed(2)} MB/min`);
}
server.close();
process.exit(0);
