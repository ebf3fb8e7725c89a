import type { ApiResult, ControlParams, ControlParamValue, Device } from './types';

export interface RequestOptions {
  /** Cancels the request (the caller no longer wants the answer). */
  signal?: AbortSignal;
  /** Gives up after this many milliseconds, as a network error. */
  timeoutMs?: number;
}

/** One signal that fires with the caller's signal or when the time is up; done() stops the clock. */
function requestSignal({ signal, timeoutMs }: RequestOptions): { signal?: AbortSignal; done: () => void } {
  if (timeoutMs === undefined) return { signal, done: () => {} };
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(new Error(`no answer within ${timeoutMs} ms`)), timeoutMs);
  const forward = () => controller.abort(signal?.reason);
  if (signal?.aborted) forward();
  else signal?.addEventListener('abort', forward, { once: true });
  return {
    signal: controller.signal,
    done: () => {
      clearTimeout(timer);
      signal?.removeEventListener('abort', forward);
    },
  };
}

function errorText(err: unknown): string {
  return err instanceof Error ? err.message : String(err);
}

/**
 * One request to the process's own API. Never rejects: every outcome comes
 * back shaped like the server's envelope, so callers test `code` alone.
 *  - a JSON reply is returned as parsed, whatever its status;
 *  - any other reply becomes { code: -status, msg: body };
 *  - a failure to send, read or parse becomes { code: -1, msg: "Network error: ..." }.
 */
export async function apiRequest<T = unknown>(method: string, url: string, options: RequestOptions = {}): Promise<ApiResult<T>> {
  const { signal, done } = requestSignal(options);
  try {
    const init: RequestInit = { method, headers: { 'Content-Type': 'application/json' } };
    if (signal) init.signal = signal;
    const res = await fetch(url, init);
    const type = res.headers.get('Content-Type') ?? '';
    if (type.includes('application/json')) {
      return (await res.json()) as ApiResult<T>;
    }
    return { code: -res.status, msg: await res.text() };
  } catch (err) {
    console.error('Request error: ', err);
    return { code: -1, msg: `Network error: ${errorText(err)}` };
  } finally {
    done();
  }
}

export function listDevices(options?: RequestOptions): Promise<ApiResult<Device[]>> {
  return apiRequest<Device[]>('GET', '/api/devices', options);
}

export function getDevice(id: string, options?: RequestOptions): Promise<ApiResult<Device>> {
  return apiRequest<Device>('GET', `/api/devices/${encodeURIComponent(id)}`, options);
}

/** How far the running (or last) LAN scan is; the data is checked by the caller. */
export function getScanProgress(options?: RequestOptions): Promise<ApiResult<unknown>> {
  return apiRequest<unknown>('GET', '/api/scan/progress', options);
}

/** Runs a LAN scan on the server; the reply's data is the scanner's summary text. */
export function scanDevices(): Promise<ApiResult<string>> {
  return apiRequest<string>('GET', '/api/devices/scan');
}

export function reportDevices(email: string): Promise<ApiResult> {
  return apiRequest('POST', `/api/devices/report?email=${encodeURIComponent(email)}`);
}

function paramText(value: Exclude<ControlParamValue, null | undefined>): string {
  // Arrays (an RGB triple) become their elements joined by commas.
  return Array.isArray(value) ? value.join(',') : String(value);
}

/** The form-encoded query of a control command: component, method, then params in order. */
export function controlQuery(component: string, method: string, params: ControlParams = {}): string {
  const query = new URLSearchParams();
  query.set('component', component);
  query.set('method', method);
  for (const [key, value] of Object.entries(params)) {
    if (value === null || value === undefined) continue;
    // set() replaces an earlier component/method in place, keeping its position.
    query.set(key, paramText(value));
  }
  return query.toString();
}

/**
 * Sends a component command. The server currently routes no control path, so
 * this resolves to its 404 envelope; callers show the failure.
 */
export function controlDevice(id: string, component: string, method: string, params: ControlParams = {}): Promise<ApiResult> {
  return apiRequest('GET', `/api/devices/${encodeURIComponent(id)}/control?${controlQuery(component, method, params)}`);
}
