// @vitest-environment node
import { createServer, type IncomingMessage, type Server, type ServerResponse } from 'node:http';
import type { AddressInfo } from 'node:net';
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { apiRequest, controlBody, controlDevice, getDevice, listDevices, reportDevices, scanDevices } from './client';

// A real HTTP server on loopback; the page's relative URLs are resolved against it.
type Handler = (req: IncomingMessage, res: ServerResponse) => void;
let handler: Handler;
let server: Server;
let origin: string;
const seen: { method: string; url: string; contentType: string | undefined }[] = [];
const bodies: string[] = [];

beforeAll(async () => {
  server = createServer((req, res) => {
    seen.push({ method: req.method ?? '', url: req.url ?? '', contentType: req.headers['content-type'] });
    let body = '';
    req.on('data', (chunk: Buffer) => (body += chunk.toString()));
    req.on('end', () => {
      bodies.push(body);
      handler(req, res);
    });
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  origin = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
});

afterAll(() => new Promise<void>((resolve) => server.close(() => resolve())));

const realFetch = globalThis.fetch;
beforeEach(() => {
  seen.length = 0;
  bodies.length = 0;
  vi.stubGlobal('fetch', (url: string, init?: RequestInit) => realFetch(new URL(url, origin), init));
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

function reply(status: number, contentType: string, body: string): Handler {
  return (_req, res) => {
    res.writeHead(status, { 'Content-Type': contentType });
    res.end(body);
  };
}

/** The 404 envelope the server's fallback gives for API paths without a route. */
const routeNotFound: Handler = (req, res) => {
  const path = new URL(req.url ?? '/', origin).pathname;
  res.writeHead(404, { 'Content-Type': 'application/json; charset=utf-8' });
  res.end(JSON.stringify({ code: 404, msg: `route ${path} not found` }));
};

describe('apiRequest outcomes', () => {
  it.each([
    ['JSON success', reply(200, 'application/json; charset=utf-8', '{"code":200,"data":[]}'), { code: 200, data: [] }],
    ['JSON error of any status', reply(500, 'application/json', '{"code":500,"msg":"boom"}'), { code: 500, msg: 'boom' }],
    ['JSON that disagrees with the status', reply(404, 'application/json', '{"code":200,"msg":"ok"}'), { code: 200, msg: 'ok' }],
    ['non-JSON reply', reply(502, 'text/plain', 'Bad Gateway'), { code: -502, msg: 'Bad Gateway' }],
    ['page instead of JSON', reply(200, 'text/html; charset=utf-8', '<!doctype html>'), { code: -200, msg: '<!doctype html>' }],
  ])('%s', async (_name, h, expected) => {
    handler = h;
    expect(await apiRequest('GET', '/api/devices')).toEqual(expected);
    expect(seen[0]).toMatchObject({ method: 'GET', url: '/api/devices', contentType: 'application/json' });
  });

  it('turns a reply announced as JSON that is not JSON into a network error', async () => {
    handler = reply(200, 'application/json', '{not json');
    const result = await apiRequest('GET', '/api/devices');
    expect(result.code).toBe(-1);
    expect(result.msg).toMatch(/^Network error: /);
  });

  it('resolves, never rejects, when the server cannot be reached', async () => {
    const dead = createServer();
    await new Promise<void>((resolve) => dead.listen(0, '127.0.0.1', resolve));
    const port = (dead.address() as AddressInfo).port;
    await new Promise<void>((resolve) => dead.close(() => resolve()));
    vi.stubGlobal('fetch', (url: string, init?: RequestInit) => realFetch(new URL(url, `http://127.0.0.1:${port}`), init));
    const result = await listDevices();
    expect(result).toEqual({ code: -1, msg: expect.stringMatching(/^Network error: .+/) });
    expect(console.error).toHaveBeenCalledWith('Request error: ', expect.anything());
  });

  it('folds a thrown non-Error value into the message text', async () => {
    vi.stubGlobal('fetch', () => Promise.reject('offline'));
    expect(await apiRequest('GET', '/x')).toEqual({ code: -1, msg: 'Network error: offline' });
  });
});

describe('operations send the right requests', () => {
  beforeEach(() => {
    handler = routeNotFound;
  });

  it.each([
    ['listDevices', () => listDevices(), 'GET', '/api/devices'],
    ['getDevice encodes the id', () => getDevice('a/b c'), 'GET', '/api/devices/a%2Fb%20c'],
    ['scanDevices', () => scanDevices(), 'GET', '/api/devices/scan'],
    ['reportDevices encodes the address', () => reportDevices('ops+site@example.com'), 'POST', '/api/devices/report?email=ops%2Bsite%40example.com'],
  ])('%s', async (_name, call, method, url) => {
    await call();
    expect(seen).toEqual([{ method, url, contentType: 'application/json' }]);
  });

  it('controlDevice sends the command as a JSON body by POST', async () => {
    handler = reply(200, 'application/json', '{"code":200,"data":{"result":{"was_on":false},"status":{"switch:0":{"output":true}}}}');
    const result = await controlDevice('a/b', 'switch:0', 'On');
    expect(seen).toEqual([{ method: 'POST', url: '/api/devices/a%2Fb/control', contentType: 'application/json' }]);
    expect(JSON.parse(bodies[0])).toEqual({ component: 'switch:0', method: 'On' });
    expect(result).toEqual({ code: 200, data: { result: { was_on: false }, status: { 'switch:0': { output: true } } } });
  });
});

describe('controlBody', () => {
  it.each([
    ['switch:0', 'On', {}, { component: 'switch:0', method: 'On' }],
    ['rgbw:0', 'Set', { id: 0, brightness: 40, on: true }, { component: 'rgbw:0', method: 'Set', params: { id: 0, brightness: 40, on: true } }],
    ['rgbw:0', 'Set', { rgb: [255, 10, 0], white: null, gain: undefined }, { component: 'rgbw:0', method: 'Set', params: { rgb: [255, 10, 0] } }],
    ['cover:0', 'Open', { id: undefined }, { component: 'cover:0', method: 'Open' }],
  ])('%s %s %j', (component, method, params, expected) => {
    expect(controlBody(component, method, params)).toEqual(expected);
  });
});
