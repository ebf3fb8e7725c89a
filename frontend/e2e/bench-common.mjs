// What the devices page benchmarks share: their options, the built UI they
// serve from a tiny HTTP server on 127.0.0.1, the generated devices' ids and
// addresses, and the in-page probes for paints and long main-thread tasks.
import { createReadStream, existsSync, statSync } from 'node:fs';
import { createServer } from 'node:http';
import { extname, join, normalize, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

/** The value after `name` on the command line, else `fallback`. */
export function option(name, fallback) {
  const i = process.argv.indexOf(name);
  return i > 0 && process.argv[i + 1] ? process.argv[i + 1] : fallback;
}

/** The built UI to serve (--dist, default frontend/dist); exits when there is none. */
export function builtUi() {
  const dist = resolve(option('--dist', fileURLToPath(new URL('../dist', import.meta.url))));
  if (!existsSync(join(dist, 'index.html'))) {
    console.error(`no built UI in ${dist} (run "npm run build" first, or pass --dist)`);
    process.exit(2);
  }
  return dist;
}

/** The id and address of generated device i: unique for any fleet size the benchmarks use. */
export function generatedIdentity(i) {
  const ip = `10.${20 + Math.floor(i / 65000)}.${Math.floor(i / 250) % 256}.${(i % 250) + 2}`;
  const id = `027a${(0x0a000000 + i).toString(16)}`;
  return { ip, id };
}

const TYPES = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8', '.css': 'text/css; charset=utf-8', '.svg': 'image/svg+xml', '.ico': 'image/x-icon', '.png': 'image/png' };

export function sendJson(res, status, body) {
  res.writeHead(status, { 'Content-Type': 'application/json; charset=utf-8' });
  res.end(typeof body === 'string' ? body : JSON.stringify(body));
}

/**
 * Serves `dist` on 127.0.0.1: `api(path, res)` answers the /api/ paths it
 * knows (returning true), every other /api/ path gets the server's 404
 * envelope, and any other path a file of the UI (index.html for the routes).
 * Returns the server and its base URL.
 */
export async function serveUi(dist, api) {
  const server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    if (path.startsWith('/api/')) {
      if (!api(path, res)) sendJson(res, 404, { code: 404, msg: `route ${path} not found` });
      return;
    }
    let file = normalize(join(dist, path));
    if (!file.startsWith(dist) || !existsSync(file) || statSync(file).isDirectory()) file = join(dist, 'index.html');
    res.writeHead(200, { 'Content-Type': TYPES[extname(file)] ?? 'application/octet-stream' });
    createReadStream(file).pipe(res);
  });
  await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
  return { server, base: `http://127.0.0.1:${server.address().port}/` };
}

/** Init script: the page's long main-thread tasks (over 50 ms), collected from its start in window.__longTasks. */
export function collectLongTasks() {
  window.__longTasks = [];
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) window.__longTasks.push({ start: e.startTime, duration: e.duration });
  }).observe({ type: 'longtask', buffered: true });
}

/** The longest task that started at or after `from` (the page's clock), 0 when none was long. */
export const longestTaskSince = (page, from) =>
  page.evaluate((t) => Math.max(0, ...window.__longTasks.filter((e) => e.start >= t).map((e) => e.duration)), from);

/**
 * In the page: window.__painted becomes a promise of the moment (performance.now())
 * two frames after an element matching `selector` is first in the document,
 * that is once the frame holding it has been painted. The document is watched
 * for changes, so the moment does not depend on how often the benchmark looks.
 * Used as an init script (watching from the page's start) or evaluated right
 * before the action whose paint is awaited.
 */
export function watchPaint(selector) {
  window.__painted = new Promise((ok) => {
    const painted = () => requestAnimationFrame(() => requestAnimationFrame(() => ok(performance.now())));
    const found = () => document.querySelector(selector) !== null;
    if (found()) return painted();
    const observer = new MutationObserver(() => {
      if (!found()) return;
      observer.disconnect();
      painted();
    });
    observer.observe(document, { childList: true, subtree: true, attributes: true });
  });
}

/** The moment watchPaint's element was painted (waits for it). */
export const paintedAt = (page) => page.evaluate(() => window.__painted);

/** When the first /api/devices reply of the page ended (the page's clock). */
export const listReplyEnd = (page) =>
  page.evaluate(() => performance.getEntriesByType('resource').find((e) => new URL(e.name).pathname === '/api/devices')?.responseEnd ?? NaN);

export const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
