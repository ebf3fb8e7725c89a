import type { Annotations, AnnotationsChange, ApiResult, BuildInfo, ControlAnswer, ControlParams, Device, DeviceEvent, DeviceHistory, DeviceStates, HistoryStatus } from './types';

export interface RequestOptions {
  /** Cancels the request (the caller no longer wants the answer). */
  signal?: AbortSignal;
  /** Gives up after this many milliseconds, as a network error. */
  timeoutMs?: number;
  /** Sent as the JSON body of the request. */
  body?: unknown;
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
    if (options.body !== undefined) init.body = JSON.stringify(options.body);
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

/** Whether the program's changes reach the disk; the data is checked by the caller. */
export function getStorageStatus(options?: RequestOptions): Promise<ApiResult<unknown>> {
  return apiRequest<unknown>('GET', '/api/storage', options);
}

/** Stops the running scan; 409 when none runs. The data is the progress, checked by the caller. */
export function stopScan(): Promise<ApiResult<unknown>> {
  return apiRequest<unknown>('POST', '/api/scan/stop');
}

/** Runs a LAN scan on the server; the reply's data is the scanner's summary text. */
export function scanDevices(): Promise<ApiResult<string>> {
  return apiRequest<string>('GET', '/api/devices/scan');
}

export function reportDevices(email: string): Promise<ApiResult> {
  return apiRequest('POST', `/api/devices/report?email=${encodeURIComponent(email)}`);
}

/** How a protected device's password fares ("none", "refused", "accepted", "untried"). */
export function getDevicePassword(id: string, options?: RequestOptions): Promise<ApiResult<{ state: 'none' | 'refused' | 'accepted' | 'untried' }>> {
  return apiRequest('GET', `/api/devices/${encodeURIComponent(id)}/password`, options);
}

/** The body of a control command; params without a value are left out. */
export function controlBody(component: string, method: string, params: ControlParams = {}): { component: string; method: string; params?: ControlParams } {
  const kept = Object.fromEntries(Object.entries(params).filter(([, value]) => value !== null && value !== undefined));
  return Object.keys(kept).length > 0 ? { component, method, params: kept } : { component, method };
}

/**
 * Sends a component command by POST. On success the answer's data holds the
 * device's result and its fresh status.
 */
export function controlDevice(id: string, component: string, method: string, params: ControlParams = {}): Promise<ApiResult<ControlAnswer>> {
  return apiRequest<ControlAnswer>('POST', `/api/devices/${encodeURIComponent(id)}/control`, { body: controlBody(component, method, params) });
}

/** The backend's online decision for every device (its history). */
export function getDeviceStates(options?: RequestOptions): Promise<ApiResult<DeviceStates>> {
  return apiRequest<DeviceStates>('GET', '/api/devices/states', options);
}

/** Who this build is, and whether it can send device reports at all. */
export function getBuildInfo(options?: RequestOptions): Promise<ApiResult<BuildInfo>> {
  return apiRequest<BuildInfo>('GET', '/api/build', options);
}

/** The operator's notes on every device that has any (retired, and since when). */
export function getAnnotations(options?: RequestOptions): Promise<ApiResult<Annotations>> {
  return apiRequest<Annotations>('GET', '/api/annotations', options);
}

/** Most ids one change may name. */
export const ANNOTATION_IDS_MAX = 10_000;

/** Retires (or restores) the devices of `ids`; at most ANNOTATION_IDS_MAX of them. */
export function setRetired(ids: readonly string[], retired: boolean, options?: RequestOptions): Promise<ApiResult<AnnotationsChange>> {
  return apiRequest<AnnotationsChange>('PUT', '/api/annotations', { ...options, body: { ids, set: { retired } } });
}

/** What the history does with its file (records, serves it read-only, or keeps none). */
export function getHistoryStatus(options?: RequestOptions): Promise<ApiResult<HistoryStatus>> {
  return apiRequest<HistoryStatus>('GET', '/api/history/status', options);
}

/** A device's events and online spans of the last `days` days, from the history alone. */
export function getDeviceHistory(id: string, days = 7, options?: RequestOptions): Promise<ApiResult<DeviceHistory>> {
  return apiRequest<DeviceHistory>('GET', `/api/devices/${encodeURIComponent(id)}/history?days=${days}`, options);
}

export interface EventsPageQuery {
  beforeId?: number;
  kinds?: readonly string[];
  device?: string;
  limit?: number;
}

/** One page of the site's events, newest first, older than `beforeId`. */
export function listEvents(query: EventsPageQuery, options?: RequestOptions): Promise<ApiResult<{ events: DeviceEvent[] }>> {
  const params = new URLSearchParams();
  if (query.beforeId !== undefined) params.set('before_id', String(query.beforeId));
  if (query.kinds && query.kinds.length > 0) params.set('kinds', query.kinds.join(','));
  if (query.device) params.set('device', query.device);
  params.set('limit', String(query.limit ?? 100));
  return apiRequest<{ events: DeviceEvent[] }>('GET', `/api/events?${params.toString()}`, options);
}

export interface ExportedFile {
  blob: Blob;
  fileName: string;
  /** How many devices the file holds. */
  count: number;
}

/** The devices of a page query as a file (CSV or JSON); an envelope with the failure otherwise. */
export async function exportDevices(format: 'csv' | 'json', query: URLSearchParams): Promise<ExportedFile | ApiResult> {
  const params = new URLSearchParams(query);
  params.delete('view');
  params.set('format', format);
  try {
    const res = await fetch(`/api/devices/export?${params.toString()}`);
    if (!res.ok) {
      const type = res.headers.get('Content-Type') ?? '';
      return type.includes('application/json') ? ((await res.json()) as ApiResult) : { code: -res.status, msg: await res.text() };
    }
    const disposition = res.headers.get('Content-Disposition') ?? '';
    const fileName = /filename="([^"]+)"/.exec(disposition)?.[1] ?? `tamrix-devices.${format}`;
    return { blob: await res.blob(), fileName, count: Number(res.headers.get('X-Device-Count') ?? 0) };
  } catch (err) {
    return { code: -1, msg: `Network error: ${errorText(err)}` };
  }
}
