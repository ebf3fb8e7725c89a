// Benchmark: how long the devices page takes to paint 500 devices after the
// list reply, how smoothly it scrolls, and how long the main thread is blocked
// when the same list loads again, in the system's headless chromium.
//
//   tests/lab/netns-lab -- node frontend/e2e/bench-devices.mjs [--dist DIR] [--devices N] [--runs N]
//
// Serves a built UI (default frontend/dist; build it first with `npm run build`)
// from a tiny HTTP server on 127.0.0.1 that answers GET /api/devices with N
// generated records (every component kind the cards draw) and every other
// /api/ path with the server's 404 envelope. Prints figures; asserts nothing.
// Chromium must run inside a private network namespace.
import { cpus, loadavg } from 'node:os';
import { launch } from './browser.mjs';
import { builtUi, collectLongTasks, generatedIdentity, listReplyEnd, longestTaskSince, median, option, paintedAt, sendJson, serveUi, watchPaint } from './bench-common.mjs';

const dist = builtUi();
const deviceCount = Number(option('--devices', '500'));
const runs = Number(option('--runs', '3'));

// ---- generated fleet --------------------------------------------------------------

const energy = (wh) => ({ total: wh, by_minute: [1, 1, 1], minute_ts: 1714000000 });
const temp = (c) => ({ tC: c, tF: Math.round((c * 9) / 5 + 32) });
const input = (id, type, state, extra = {}) => ({ id, type, state, ...extra });

// Component sets modelled on the product range: outputs, covers, meters, inputs, sensors.
const PROFILES = [
  ['Relay2PM', 'TRX-R2PM-EU', 2, (i) => ({
    'switch:0': { id: 0, output: i % 2 === 0, apower: 118.4, voltage: 231.2, current: 0.54, aenergy: energy(15234.7), temperature: temp(41.3) },
    'switch:1': { id: 1, output: false, apower: 0, voltage: 231.2, current: 0, aenergy: energy(842.1), temperature: temp(41.3) },
    'input:0': input(0, 'switch', true),
    'input:1': input(1, 'switch', false),
  })],
  ['PlugS', 'TRX-PLG-S3', 3, () => ({
    'switch:0': { id: 0, output: true, apower: 1520.3, voltage: 229.4, current: 6.63, aenergy: energy(254880.5), temperature: temp(47.9) },
  })],
  ['Dimmer', 'TRX-DIM1-G3', 3, () => ({
    'light:0': { id: 0, output: true, brightness: 65, apower: 23.1, voltage: 229.8, current: 0.11, aenergy: energy(3120.4), temperature: temp(38.2) },
    'input:0': input(0, 'button', null),
    'input:1': input(1, 'button', false),
  })],
  ['RGBW', 'TRX-RGBW-PM', 2, () => ({
    'rgbw:0': { id: 0, output: true, rgb: [255, 120, 40], brightness: 80, white: 30, apower: 14.6, voltage: 23.9, current: 0.61, aenergy: energy(2210), temperature: temp(44) },
    'input:0': input(0, 'switch', true),
  })],
  ['Cover2PM', 'TRX-CVR2-PM', 2, () => ({
    'cover:0': { id: 0, state: 'opening', current_pos: 35, target_pos: 80, pos_control: true, apower: 86.2, voltage: 230.4, current: 0.41, aenergy: energy(5123.4), temperature: temp(39.5) },
    'cover:1': { id: 1, state: 'closed', pos_control: false, apower: 0, voltage: 230.4, current: 0, aenergy: energy(0), temperature: temp(39.5) },
    'input:0': input(0, 'switch', true),
  })],
  ['Meter3Phase', 'TRX-EM3-63A', 2, () => ({
    'em:0': { id: 0, a_act_power: 912.4, b_act_power: 221.8, c_act_power: -540.2, total_act_power: 594 },
    'emdata:0': { id: 0, total_act_energy: 1313321.9, total_act_ret_energy: 1234567.8 },
    'temperature:0': { id: 0, tC: 36.5 },
  })],
  ['MeterDual', 'TRX-EM1-2C', 2, () => ({
    'em1:0': { id: 0, act_power: 701.3, voltage: 230.9, current: 3.12, freq: 50, pf: 0.97, aprt_power: 720.4 },
    'em1data:0': { id: 0, total_act_energy: 402331.2, total_act_ret_energy: 0 },
    'em1:1': { id: 1, act_power: 0, voltage: 230.9, current: 0, freq: 50, pf: 0, aprt_power: 0 },
    'em1data:1': { id: 1, total_act_energy: 1520.8, total_act_ret_energy: 88.1 },
  })],
  ['Input4', 'TRX-IN4-DC', 2, () => ({
    'input:0': input(0, 'switch', true),
    'input:1': input(1, 'button', false),
    'input:2': input(2, 'analog', true, { percent: 42.4 }),
    'input:3': input(3, 'count', false, { counts: { total: 12345 }, freq: 3.25 }),
    'temperature:100': { id: 100, tC: 21.7 },
  })],
  ['HTSensor', 'TRX-HT-G3', 3, () => ({
    'temperature:0': { id: 0, tC: 22.4 },
    'humidity:0': { id: 0, rh: 71.2 },
  })],
];

function generateFleet(n) {
  const devices = [];
  for (let i = 0; i < n; i++) {
    const [app, model, gen, components] = PROFILES[i % PROFILES.length];
    const { ip, id } = generatedIdentity(i);
    devices.push({
      id,
      model,
      app,
      gen,
      scan_ip: ip,
      tamrix_status: {
        ...components(i),
        wifi: { sta_ip: ip, status: 'got ip', ssid: 'SiteNet', rssi: -50 - (i % 35) },
        cloud: { connected: i % 3 !== 0 },
        mqtt: { connected: i % 4 === 0 },
        ws: { connected: false },
        ...(gen >= 3 ? { matter: { commissionable: i % 2 === 0, num_fabrics: 1 } } : {}),
        sys: {
          mac: id.toUpperCase(),
          restart_required: i % 17 === 0,
          available_updates: i % 5 === 0 ? { stable: { version: '1.5.0' } } : {},
          uptime: 3600 + i,
          ram_free: 118240,
          ram_size: 262144,
          fs_free: 180224,
          fs_size: 458752,
          cfg_rev: 14,
          fw_id: '20240611-101500/1.4.2-g3c1f0e2',
        },
      },
      tamrix_setting: { wifi: { sta: { ip: null } }, sys: { device: { name: i % 3 === 0 ? `Room ${i}` : null } } },
      updated_at: new Date(Date.now() - i * 1000).toISOString(),
      created_at: '0001-01-01T00:00:00Z',
      provision: 'factory',
      auth_enabled: i % 7 === 0,
    });
  }
  return devices;
}

// ---- server ------------------------------------------------------------------------

const listBody = JSON.stringify({ code: 200, data: generateFleet(deviceCount) });
const { server, base } = await serveUi(dist, (path, res) => {
  if (path !== '/api/devices') return false;
  sendJson(res, 200, listBody);
  return true;
});

// ---- measurement ----------------------------------------------------------------------

// Records a trace of the timeline events until stop() returns them.
function startTrace(cdp) {
  const events = [];
  const onData = ({ value }) => events.push(...value);
  cdp.on('Tracing.dataCollected', onData);
  const started = cdp.send('Tracing.start', {
    categories: 'toplevel,devtools.timeline',
    transferMode: 'ReportEvents',
  });
  return {
    async stop() {
      await started;
      const complete = new Promise((ok) => cdp.once('Tracing.tracingComplete', ok));
      await cdp.send('Tracing.end');
      await complete;
      cdp.off('Tracing.dataCollected', onData);
      return events;
    },
  };
}

// Main-thread work per frame: the page's renderer main thread, cut where each
// frame's animation frame callbacks start; a frame's work is the time between its callback
// and the next one during which the thread ran a task (nested tasks counted
// once).
function frameWork(events) {
  const mainThreads = new Set(
    events
      .filter((e) => e.ph === 'M' && e.name === 'thread_name' && e.args?.name === 'CrRendererMain')
      .map((e) => `${e.pid}:${e.tid}`),
  );
  const byThread = new Map();
  for (const e of events) {
    const key = `${e.pid}:${e.tid}`;
    if (!mainThreads.has(key)) continue;
    if (!byThread.has(key)) byThread.set(key, { frames: [], tasks: [] });
    const t = byThread.get(key);
    if (e.name === 'FireAnimationFrame' && e.ph === 'X') t.frames.push(e.ts);
    else if (e.name === 'ThreadControllerImpl::RunTask' && e.ph === 'X') t.tasks.push([e.ts, e.dur ?? 0]);
  }
  // the page's thread is the one that ran the scroll's animation frames
  const main = [...byThread.values()].sort((a, b) => b.frames.length - a.frames.length)[0];
  if (!main || main.frames.length < 2) return { frames: 0, medianMs: NaN, p95Ms: NaN, maxMs: NaN };
  const tasks = main.tasks.sort((a, b) => a[0] - b[0] || b[1] - a[1]);
  // the outermost tasks; all animation frame callbacks of one frame run inside one of them
  const outer = [];
  for (const [ts, dur] of tasks) {
    const last = outer[outer.length - 1];
    if (!last || ts >= last[0] + last[1]) outer.push([ts, dur]);
  }
  const taskOf = (ts) => {
    let lo = 0;
    let hi = outer.length - 1;
    while (lo < hi) {
      const mid = (lo + hi + 1) >> 1;
      if (outer[mid][0] <= ts) lo = mid;
      else hi = mid - 1;
    }
    return outer[lo] && outer[lo][0] <= ts && ts < outer[lo][0] + outer[lo][1] ? lo : -1;
  };
  // a frame starts at its first callback: the page's own callbacks in the same frame do not cut it again
  const frames = [];
  let lastTask = -2;
  for (const ts of [...new Set(main.frames)].sort((a, b) => a - b)) {
    const task = taskOf(ts);
    if (task === -1 || task !== lastTask) frames.push(ts);
    lastTask = task;
  }
  // busy intervals of the thread: tasks merged where they nest or overlap
  const busy = [];
  for (const [ts, dur] of tasks) {
    const last = busy[busy.length - 1];
    if (last && ts <= last[1]) last[1] = Math.max(last[1], ts + dur);
    else busy.push([ts, ts + dur]);
  }
  const work = [];
  let k = 0;
  for (let f = 0; f + 1 < frames.length; f++) {
    const [from, to] = [frames[f], frames[f + 1]];
    while (k < busy.length && busy[k][1] <= from) k++;
    let sum = 0;
    for (let j = k; j < busy.length && busy[j][0] < to; j++) sum += Math.min(to, busy[j][1]) - Math.max(from, busy[j][0]);
    work.push(sum / 1000);
  }
  work.sort((a, b) => a - b);
  const at = (q) => work[Math.min(work.length - 1, Math.floor(q * work.length))] ?? NaN;
  return { frames: work.length, medianMs: at(0.5), p95Ms: at(0.95), maxMs: work[work.length - 1] ?? NaN };
}

const CARD = '[data-slot="device-grid"][data-state="ready"] [data-slot="device-card"]';

// From the end of the list reply to the first cards in the DOM and two frames painted after it.
// The browser's own paint timing of the first card title (element timing, its
// presentation time) is read as well, as a check on that measure.
async function paintAfterReply(page) {
  const painted = await paintedAt(page);
  const replyEnd = await listReplyEnd(page);
  const titlePaintedAt = await page.evaluate(() => Promise.race([window.__firstTitlePaint, new Promise((ok) => setTimeout(() => ok(NaN), 2000))]));
  return { paintedAt: painted, replyEnd, titlePaintedAt };
}

// Marks card titles for element timing until the first one has been painted;
// the page then runs without the observers.
function watchFirstTitlePaint() {
  window.__firstTitlePaint = new Promise((ok) => {
    const marker = new MutationObserver(() => {
      for (const el of document.querySelectorAll('[data-slot="card-title"]:not([elementtiming])')) el.setAttribute('elementtiming', 'card-title');
    });
    marker.observe(document, { childList: true, subtree: true });
    const paints = new PerformanceObserver((list) => {
      const first = list.getEntries()[0];
      if (!first) return;
      marker.disconnect();
      paints.disconnect();
      ok(first.renderTime || first.startTime);
    });
    paints.observe({ type: 'element', buffered: true });
  });
}

async function measureOnce() {
  const browser = await launch({ viewport: { width: 1280, height: 800 } });
  try {
    const page = await browser.context.newPage();
    // Chromium's own counters split the time into script, style, layout and other work.
    const cdp = await browser.context.newCDPSession(page);
    await cdp.send('Performance.enable');
    const counters = async () => Object.fromEntries((await cdp.send('Performance.getMetrics')).metrics.map((m) => [m.name, m.value]));
    await page.addInitScript(watchFirstTitlePaint);
    await page.addInitScript(watchPaint, CARD);
    // Long main-thread tasks, collected from the start.
    await page.addInitScript(collectLongTasks);
    // The main thread's CPU time from the list reply to the paint: what the
    // page costs, apart from waiting for a busy machine.
    const atReply = page
      .waitForResponse((r) => new URL(r.url()).pathname === '/api/devices')
      .then(() => counters());
    await page.goto(`${base}devices`);
    const { paintedAt, replyEnd, titlePaintedAt } = await paintAfterReply(page);
    const afterRender = await counters();
    const paintCpuMs = ((afterRender.ThreadTime ?? NaN) - ((await atReply).ThreadTime ?? NaN)) * 1000;
    const cardsInDom = await page.evaluate(() => document.querySelectorAll('[data-slot="device-card"]').length);
    // The longest task from the page's start to the paint (0: none over 50 ms).
    const loadLongestMs = await longestTaskSince(page, 0);

    // Scroll the page from top to bottom in 40 px steps, one step per frame, and record frame gaps.
    // The gaps cannot go below the display's frame period (16.7 ms at 60 Hz) and
    // on a busy 2-core machine also hold the compositor's and other processes'
    // turns; so a trace of the page's main thread gives what each frame cost
    // the page: its work between one animation frame and the next.
    const trace = startTrace(cdp);
    const scroll = await page.evaluate(async () => {
      const scroller = document.querySelector('[data-slot="page-scroll"]') ?? document.scrollingElement;
      const gaps = [];
      let last = performance.now();
      const started = last;
      while (scroller.scrollTop + scroller.clientHeight < scroller.scrollHeight - 1) {
        scroller.scrollTop += 40;
        await new Promise((ok) => requestAnimationFrame(ok));
        const now = performance.now();
        gaps.push(now - last);
        last = now;
      }
      gaps.sort((a, b) => a - b);
      const at = (q) => gaps[Math.min(gaps.length - 1, Math.floor(q * gaps.length))] ?? 0;
      return {
        frames: gaps.length,
        totalMs: performance.now() - started,
        medianMs: at(0.5),
        p95Ms: at(0.95),
        maxMs: gaps[gaps.length - 1] ?? 0,
        over50ms: gaps.filter((g) => g > 50).length,
        heightPx: scroller.scrollHeight,
      };
    });
    const afterScroll = await counters();
    scroll.work = frameWork(await trace.stop());

    // Reload the same list (Refresh) halfway down the page; record the long tasks it causes.
    const reload = await page.evaluate(async () => {
      const scroller = document.querySelector('[data-slot="page-scroll"]') ?? document.scrollingElement;
      scroller.scrollTop = scroller.scrollHeight / 2;
      await new Promise((ok) => setTimeout(ok, 300));
      const scrollBefore = scroller.scrollTop;
      const from = performance.now();
      const button = document.querySelector('button[aria-label="Refresh"]');
      button.click();
      // Until the button is enabled again and the page has been idle for 300 ms.
      while (button.disabled) await new Promise((ok) => setTimeout(ok, 10));
      await new Promise((ok) => setTimeout(ok, 300));
      const tasks = window.__longTasks.filter((t) => t.start >= from);
      return { tasks: tasks.length, maxTaskMs: Math.max(0, ...tasks.map((t) => t.duration)), scrollKept: scroller.scrollTop === scrollBefore };
    });
    const afterReload = await counters();
    const split = (from, to) =>
      ['ScriptDuration', 'RecalcStyleDuration', 'LayoutDuration', 'TaskDuration']
        .map((k) => `${k.replace('Duration', '').replace('RecalcStyle', 'style').toLowerCase()} ${(((to[k] ?? 0) - (from[k] ?? 0)) * 1000).toFixed(0)}`)
        .join(', ');
    const work = { render: split({}, afterRender), scroll: split(afterRender, afterScroll) };
    const dom = await page.evaluate(() => ({
      nodes: document.getElementsByTagName('*').length,
      heapMB: performance.memory ? performance.memory.usedJSHeapSize / 1e6 : NaN,
    }));
    // The page opened again in the same browser (the operator's next visit):
    // its code, styles and fonts are then in the browser's caches.
    await page.goto(`${base}devices`);
    const again = await paintAfterReply(page);
    const revisitPaintMs = again.paintedAt - again.replyEnd;
    const revisitTitleMs = again.titlePaintedAt - again.replyEnd;
    const cpu = (from, to) => ((to.ThreadTime ?? NaN) - (from.ThreadTime ?? NaN)) * 1000;
    const cpuPerFrameMs = cpu(afterRender, afterScroll) / scroll.frames;
    return { paintMs: paintedAt - replyEnd, loadLongestMs, titleMs: titlePaintedAt - replyEnd, revisitPaintMs, revisitTitleMs, paintCpuMs, cpuPerFrameMs, cardsInDom, scroll, reload, reloadCpuMs: cpu(afterScroll, afterReload), dom, work };
  } finally {
    await browser.close();
  }
}

const results = [];
try {
  for (let i = 0; i < runs; i++) {
    const r = await measureOnce();
    results.push(r);
    console.log(
      `run ${i + 1}: ${deviceCount} records painted ${r.paintMs.toFixed(0)} ms after the list reply (${r.cardsInDom} cards in the DOM; ` +
        `longest task of the load ${r.loadLongestMs.toFixed(0)} ms; ` +
        `the browser's paint timing of the first title ${r.titleMs.toFixed(0)} ms), ` +
        `${r.revisitPaintMs.toFixed(0)} ms when the page is opened again in the same browser (paint timing ${r.revisitTitleMs.toFixed(0)} ms); ` +
        `scroll ${r.scroll.frames} frames over ${r.scroll.heightPx} px: median ${r.scroll.medianMs.toFixed(1)} ms, ` +
        `p95 ${r.scroll.p95Ms.toFixed(1)} ms, max ${r.scroll.maxMs.toFixed(1)} ms, ${r.scroll.over50ms} frames over 50 ms ` +
        `(main-thread work per frame: median ${r.scroll.work.medianMs.toFixed(1)} ms, p95 ${r.scroll.work.p95Ms.toFixed(1)} ms, ` +
        `max ${r.scroll.work.maxMs.toFixed(1)} ms over ${r.scroll.work.frames} frames); ` +
        `reload of the same list: ${r.reload.tasks} long tasks, longest ${r.reload.maxTaskMs.toFixed(0)} ms, scroll position ${r.reload.scrollKept ? 'kept' : 'lost'}; ` +
        `${r.dom.nodes} DOM nodes, JS heap ${r.dom.heapMB.toFixed(1)} MB`,
    );
    console.log(`  main-thread ms until shown: ${r.work.render}; while scrolling: ${r.work.scroll}`);
    console.log(
      `  main-thread CPU: ${r.paintCpuMs.toFixed(0)} ms from the reply to the paint, ${r.cpuPerFrameMs.toFixed(2)} ms per scroll frame, ` +
        `${r.reloadCpuMs.toFixed(0)} ms for the reload (with its 300 ms of idle waiting); load average ${loadavg()[0].toFixed(1)} on ${cpus().length} cores`,
    );
  }
} finally {
  server.close();
}
console.log(
  `median of ${runs} with ${deviceCount} records: painted ${median(results.map((r) => r.paintMs)).toFixed(0)} ms after the reply ` +
    `(paint timing ${median(results.map((r) => r.titleMs)).toFixed(0)} ms; longest task of a load ${Math.max(...results.map((r) => r.loadLongestMs)).toFixed(0)} ms; ` +
    `${median(results.map((r) => r.revisitPaintMs)).toFixed(0)} ms on a second visit, paint timing ${median(results.map((r) => r.revisitTitleMs)).toFixed(0)} ms), ` +
    `scroll frame p95 ${median(results.map((r) => r.scroll.p95Ms)).toFixed(1)} ms apart, ` +
    `${median(results.map((r) => r.scroll.work.p95Ms)).toFixed(1)} ms of main-thread work, ` +
    `longest task of a reload ${median(results.map((r) => r.reload.maxTaskMs)).toFixed(0)} ms`,
);
