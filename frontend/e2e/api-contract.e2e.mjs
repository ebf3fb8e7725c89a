// Contract test: every route of the running program (success and error
// answers) checked against the API document the program serves itself
// (/api/openapi.json, embedded from src/api/openapi.json), with ajv. A route
// the program answers that the document does not describe fails, and so
// does a documented route this table does not exercise.
//
// Used by run.mjs (run(ctx)); can also run alone: TAMRIX_URL=... node e2e/api-contract.e2e.mjs
import { request as httpRequest } from 'node:http';
import { connect } from 'node:net';
import Ajv2020 from 'ajv/dist/2020.js';
import addFormats from 'ajv-formats';
import { baseUrl } from './browser.mjs';
import { artifactsDir, createHarness } from './harness.mjs';

/** One request with exactly these headers (Host included when given). */
function send(base, method, path, headers = {}, body) {
  const url = new URL(path, base);
  return new Promise((resolve, reject) => {
    const req = httpRequest(
      { host: url.hostname, port: url.port, method, path: url.pathname + url.search, headers, setHost: !('Host' in headers) },
      (res) => {
        const chunks = [];
        res.on('data', (c) => chunks.push(c));
        res.on('end', () =>
          resolve({ status: res.statusCode, type: res.headers['content-type'] ?? '', headers: res.headers, body: Buffer.concat(chunks).toString('utf8') }),
        );
      },
    );
    req.on('error', reject);
    if (body !== undefined) req.write(body);
    req.end();
  });
}

/** A request whose answer does not end (a stream): its status, type and first bytes, then it is closed. */
function sendHead(base, path, wantBytes = 1) {
  const url = new URL(path, base);
  return new Promise((resolve, reject) => {
    const req = httpRequest({ host: url.hostname, port: url.port, method: 'GET', path: url.pathname + url.search }, (res) => {
      const chunks = [];
      const done = () => {
        resolve({ status: res.statusCode, type: res.headers['content-type'] ?? '', headers: res.headers, body: Buffer.concat(chunks).toString('utf8') });
        req.destroy();
      };
      res.on('data', (c) => {
        chunks.push(c);
        if (Buffer.concat(chunks).length >= wantBytes) done();
      });
      res.on('end', done);
    });
    req.on('error', (err) => (err.code === 'ECONNRESET' ? undefined : reject(err)));
    req.end();
  });
}

/** Bytes sent as they are; the answer's status, content type and body. */
function sendRaw(base, bytes) {
  const url = new URL(base);
  return new Promise((resolve, reject) => {
    const socket = connect(Number(url.port), url.hostname, () => socket.write(bytes));
    const chunks = [];
    socket.on('data', (c) => chunks.push(c));
    const finish = () => {
      const text = Buffer.concat(chunks).toString('utf8');
      const [head, ...rest] = text.split('\r\n\r\n');
      const lines = head.split('\r\n');
      const type = lines.find((l) => /^content-type:/i.test(l))?.split(':').slice(1).join(':').trim() ?? '';
      resolve({ status: Number(lines[0].split(' ')[1]), type, body: rest.join('\r\n\r\n') });
    };
    socket.on('end', finish);
    // The server may close while the request is still being sent (a header
    // over its limit): what it answered before counts.
    socket.on('error', (err) => (chunks.length ? finish() : reject(err)));
    setTimeout(() => socket.end(), 3000);
  });
}

/** The document's path template that a concrete path matches: static segments before parameters. */
function findPath(doc, path) {
  const segs = path.split('?')[0].split('/');
  const candidates = Object.keys(doc.paths).filter((p) => {
    const t = p.split('/');
    return t.length === segs.length && t.every((s, i) => s === segs[i] || (/^\{.+\}$/.test(s) && segs[i] !== ''));
  });
  const staticCount = (p) => p.split('/').filter((s) => !s.startsWith('{')).length;
  return candidates.sort((a, b) => staticCount(b) - staticCount(a))[0];
}

/** A copy of a schema whose references point into the document added to ajv as api.json. */
function anchored(schema) {
  if (Array.isArray(schema)) return schema.map(anchored);
  if (!schema || typeof schema !== 'object') return schema;
  return Object.fromEntries(
    Object.entries(schema).map(([k, v]) => [k, k === '$ref' && typeof v === 'string' && v.startsWith('#') ? `api.json${v}` : anchored(v)]),
  );
}

function resolveRef(doc, node) {
  while (node && node.$ref) node = node.$ref.slice(2).split('/').reduce((n, k) => n[k.replace(/~1/g, '/').replace(/~0/g, '~')], doc);
  return node;
}

export async function run({ test, check, base }) {
  const doc = JSON.parse((await send(base, 'GET', '/api/openapi.json')).body);
  const ajv = new Ajv2020({ strict: false, allErrors: true });
  addFormats(ajv);
  ajv.addSchema({ ...doc, $id: 'api.json' });
  const devices = JSON.parse((await send(base, 'GET', '/api/devices')).body).data;
  const known = devices.find((d) => d.tamrix_status) ?? devices[0];
  const covered = new Set();

  /** Checks one answer against the document; returns it. */
  async function expectAnswer(method, path, status, answer) {
    const template = findPath(doc, path);
    check(template, `${method} ${path}: no path of the document matches`);
    const op = doc.paths[template][method.toLowerCase()];
    check(op, `${method} ${template}: the document has no such operation`);
    covered.add(`${method} ${template}`);
    check(answer.status === status, `${method} ${path}: status ${answer.status}, expected ${status}: ${answer.body.slice(0, 200)}`);
    const response = resolveRef(doc, op.responses[String(answer.status)]);
    check(response, `${method} ${template}: status ${answer.status} is not in the document`);
    const mediaType = answer.type.split(';')[0].trim();
    const entry = Object.entries(response.content ?? {}).find(([t]) => t.split(';')[0].trim() === mediaType);
    check(entry, `${method} ${template} ${answer.status}: content type "${answer.type}" is not in the document`);
    const [, media] = entry;
    check(media.schema, `${method} ${template} ${answer.status}: no schema`);
    const validate = ajv.compile(anchored(media.schema));
    const value = mediaType === 'application/json' ? JSON.parse(answer.body) : answer.body;
    check(validate(value), `${method} ${path} ${answer.status}: ${ajv.errorsText(validate.errors)}`);
    // The headers the document promises (numbers arrive as text).
    for (const [name, header] of Object.entries(response.headers ?? {})) {
      const text = answer.headers?.[name.toLowerCase()];
      if (text === undefined) {
        check(!header.required, `${method} ${path} ${answer.status}: header ${name} missing`);
        continue;
      }
      const schema = anchored(header.schema);
      const headerValue = schema.type === 'integer' && /^-?[0-9]+$/.test(text) ? Number(text) : text;
      const validateHeader = ajv.compile(schema);
      check(validateHeader(headerValue), `${method} ${path} ${answer.status}: header ${name}: "${text}": ${ajv.errorsText(validateHeader.errors)}`);
    }
    return answer;
  }

  const cases = [
    ['GET', '/api/devices', 200],
    ['GET', '/api/devices/scan', 200],
    ['GET', '/api/scan/progress', 200],
    ['GET', '/api/storage', 200],
    ['GET', `/api/devices/${known.id}`, 200],
    ['GET', '/api/devices/no-such-device', 404],
    ['POST', '/api/devices/report', 400],
    ['POST', '/api/devices/report?email=', 400],
    ['GET', '/api/devices/states', 200],
    ['GET', '/api/history/status', 200],
    ['GET', `/api/devices/${known.id}/history`, 200],
    ['GET', `/api/devices/${known.id}/history?days=0`, 400],
    ['GET', '/api/devices/no-such-device/history', 404],
    ['GET', '/api/events', 200],
    ['GET', '/api/events?limit=2&kinds=online,offline', 200],
    ['GET', '/api/events?kinds=nonsense', 400],
    ['GET', '/api/events?device=no-such-device', 404],
    ['GET', '/api/devices/export', 200],
    ['GET', '/api/devices/export?format=csv&status=online&sort=name_desc&q=a', 200],
    ['GET', '/api/devices/export?format=json', 200],
    ['GET', '/api/devices/export?format=json&status=offline&sort=last_seen_asc', 200],
    ['GET', '/api/devices/export?format=xml', 400],
    ['GET', '/api/devices/export?format=json&sort=sideways', 400],
    ['GET', '/api/devices/export?status=asleep', 400],
    ['GET', '/api/openapi.json', 200],
    ['GET', '/metrics', 200],
  ];
  await test('every answer of every route matches the API document', async () => {
    for (const [method, path, status] of cases) await expectAnswer(method, path, status, await send(base, method, path));
  });

  await test('the annotations routes match the API document (an unknown id: nothing changes)', async () => {
    const put = (type, body) =>
      send(base, 'PUT', '/api/annotations', { 'Content-Type': type, 'Content-Length': String(Buffer.byteLength(body)) }, body);
    await expectAnswer('GET', '/api/annotations', 200, await send(base, 'GET', '/api/annotations'));
    const ok = await expectAnswer('PUT', '/api/annotations', 200,
      await put('application/json', JSON.stringify({ ids: ['no-such-device'], set: { retired: true } })));
    check(JSON.stringify(JSON.parse(ok.body).data) === '{"changed":0,"unknown":["no-such-device"]}', `PUT answer ${ok.body}`);
    await expectAnswer('PUT', '/api/annotations', 415, await put('text/plain', '{}'));
    await expectAnswer('PUT', '/api/annotations', 400, await put('application/json', '{"ids":[],"set":{"retired":true}}'));
    await expectAnswer('PUT', '/api/annotations', 400, await put('application/json', '{"ids":["a"],"set":{"retired":true},"x":1}'));
  });

  await test('the export files hold as many devices as they say, every one of them unfiltered', async () => {
    const csv = await expectAnswer('GET', '/api/devices/export?format=csv', 200, await send(base, 'GET', '/api/devices/export?format=csv'));
    const rows = csv.body.split('\r\n').filter((line) => line !== '').length - 1;
    const json = await expectAnswer('GET', '/api/devices/export?format=json', 200, await send(base, 'GET', '/api/devices/export?format=json'));
    const records = JSON.parse(json.body);
    // The scan route has run by now: the list is the whole fleet.
    const listed = JSON.parse((await send(base, 'GET', '/api/devices')).body).data.length;
    for (const [what, answer, count] of [['csv', csv, rows], ['json', json, records.length]])
      check(Number(answer.headers['x-device-count']) === count && count === listed,
        `${what}: X-Device-Count ${answer.headers['x-device-count']}, ${count} devices in the file, ${listed} in the list`);
    check(/\.csv"$/.test(csv.headers['content-disposition']) && /\.json"$/.test(json.headers['content-disposition']),
      `file names: ${csv.headers['content-disposition']} / ${json.headers['content-disposition']}`);
  });

  await test("the refusals every route can meet match the API document", async () => {
    for (const path of ['/api/devices', '/metrics', '/api/openapi.json']) {
      // another host named (the guard), a cross-site API request
      await expectAnswer('GET', path, 403, await send(base, 'GET', path, { Host: 'tamrix.evil.example' }));
      // no Host at all (HTTP/1.1)
      await expectAnswer('GET', path, 400, await sendRaw(base, `GET ${path} HTTP/1.1\r\nConnection: close\r\n\r\n`));
      // a header over the server's limit
      await expectAnswer('GET', path, 431, await sendRaw(base, `GET ${path} HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Big: ${'a'.repeat(1100 * 1024)}\r\n\r\n`));
    }
    await expectAnswer('GET', '/api/events', 403, await send(base, 'GET', '/api/events', { Origin: 'http://evil.example' }));
    // a body over the server's limit
    await expectAnswer('POST', '/api/devices/report', 413,
      await sendRaw(base, `POST /api/devices/report HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: ${2 * 1024 * 1024}\r\n\r\n${'x'.repeat(1024)}`));
  });

  await test('the settings and alert routes (with their bodies) match the API document', async () => {
    const asJson = { 'Content-Type': 'application/json' };
    const read = async () => JSON.parse((await expectAnswer('GET', '/api/settings', 200, await send(base, 'GET', '/api/settings'))).body).data;
    const put = (body, headers = asJson) => send(base, 'PUT', '/api/settings', headers, JSON.stringify(body));
    const stored = await read();
    await expectAnswer('PUT', '/api/settings', 200, await put(stored));
    // The version just used is stale now; an unknown field, a body that is not JSON by its type.
    await expectAnswer('PUT', '/api/settings', 409, await put(stored));
    const current = await read();
    await expectAnswer('PUT', '/api/settings', 400, await put({ ...current, bogus: true }));
    await expectAnswer('PUT', '/api/settings', 415, await put(current, { 'Content-Type': 'text/plain' }));
    const post = (path, body) => send(base, 'POST', path, asJson, JSON.stringify(body));
    await expectAnswer('POST', '/api/alerts/mute', 200, await post('/api/alerts/mute', { device_id: known.id, until: null }));
    await expectAnswer('POST', '/api/alerts/mute', 400, await post('/api/alerts/mute', { device_id: 'no-such-device', until: null }));
    await expectAnswer('POST', '/api/alerts/unmute', 200, await post('/api/alerts/unmute', { device_id: known.id }));
    await expectAnswer('POST', '/api/alerts/channels/no-such-channel/test', 404, await post('/api/alerts/channels/no-such-channel/test', {}));
    await expectAnswer('GET', '/api/alerts/deliveries', 200, await send(base, 'GET', '/api/alerts/deliveries'));
  });

  await test('commands and device passwords answer as the document says', async () => {
    const relay = '027a0afa0002'; // the fleet's relay, with switch:0 in its status
    const json = { 'Content-Type': 'application/json' };
    const command = (component, method) => JSON.stringify({ component, method });
    const controls = [
      [relay, 200, json, command('switch:0', 'Off')],
      [relay, 400, json, command('switch:0', 'Toggle')],
      [relay, 400, json, command('dimmer:0', 'On')],
      ['no-such-device', 404, json, command('switch:0', 'On')],
      [relay, 415, { 'Content-Type': 'text/plain' }, 'component=switch:0&method=On'],
      [relay, 403, { ...json, Origin: 'http://127.0.0.1:1' }, command('switch:0', 'On')],
    ];
    for (const [id, status, headers, body] of controls) {
      const path = `/api/devices/${id}/control`;
      await expectAnswer('POST', path, status, await send(base, 'POST', path, headers, body));
    }
    for (const [id, status] of [[relay, 200], ['no-such-device', 404]]) {
      const path = `/api/devices/${id}/password`;
      await expectAnswer('GET', path, status, await send(base, 'GET', path));
    }
  });

  await test('the build, networks, scan stop, backup and stream routes answer as the document says', async () => {
    await expectAnswer('GET', '/api/build', 200, await send(base, 'GET', '/api/build'));
    await expectAnswer('GET', '/api/networks', 200, await send(base, 'GET', '/api/networks'));
    // The program's own scan may still run at this point: a stop then stops it (200), else none runs (409).
    const stop = await send(base, 'POST', '/api/scan/stop');
    check([200, 409].includes(stop.status), `POST /api/scan/stop: ${stop.status}`);
    await expectAnswer('POST', '/api/scan/stop', stop.status, stop);
    await expectAnswer('POST', '/api/scan/stop', 409, await send(base, 'POST', '/api/scan/stop'));
    const backup = await send(base, 'GET', '/api/backup');
    await expectAnswer('GET', '/api/backup', 200, backup);
    check(backup.body.startsWith('PK'), 'the backup is a zip');
    // The stream's first message (the scan's state) is enough to see its form.
    const stream = await sendHead(base, '/api/stream', 8);
    await expectAnswer('GET', '/api/stream', 200, stream);
  });

  await test('the document describes exactly the routes exercised here', async () => {
    const documented = Object.entries(doc.paths).flatMap(([p, ops]) => Object.keys(ops).map((m) => `${m.toUpperCase()} ${p}`));
    const untested = documented.filter((r) => !covered.has(r));
    check(untested.length === 0, `documented but not exercised: ${untested.join(', ')}`);
  });
}

if (import.meta.url === `file://${process.argv[1]}`) {
  artifactsDir();
  const { test, check, finish } = createHarness();
  await run({ test, check, base: baseUrl() });
  finish();
}
