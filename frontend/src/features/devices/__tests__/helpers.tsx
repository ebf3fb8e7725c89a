// Shared fixtures for the device view tests (and the pages' tests): records,
// a scripted API, i18n, and rendering as the app mounts its pages.
import '@/i18n';
import { StrictMode, type ReactNode } from 'react';
import { render } from '@testing-library/react';
import { MemoryRouter } from 'react-router';
import { QueryClientProvider, type QueryClient } from '@tanstack/react-query';
import { Toaster } from 'sonner';
import i18n from 'i18next';
import { vi } from 'vitest';
import type { Device } from '@/api/types';
import { createQueryClient } from '@/app/query-client';

// Rendering whole pages and dialogs in jsdom takes seconds on a busy two-core
// machine; the default 5 s would fail tests for load alone.
vi.setConfig({ testTimeout: 30_000 });

export function makeDevice(over: Partial<Device> = {}): Device {
  return {
    id: 'a1b2c3',
    model: 'TRX-R2PM-EU',
    app: 'Relay2PM',
    gen: 2,
    scan_ip: '10.0.0.5',
    tamrix_status: null,
    tamrix_setting: null,
    updated_at: '2024-03-07T14:05:09+01:00',
    created_at: '0001-01-01T00:00:00Z',
    provision: 'factory',
    auth_enabled: false,
    ...over,
  };
}

export interface ApiCall {
  method: string;
  url: string;
  /** The JSON body, parsed (none for a request without one). */
  body?: unknown;
}

type Handler = (call: ApiCall) => { status?: number; body: unknown } | Promise<{ status?: number; body: unknown }>;

/**
 * Replaces fetch with a scripted server. The handler sees every request;
 * replies are JSON like the real API's. Returns the list of calls made.
 */
export function scriptApi(handler: Handler): ApiCall[] {
  const calls: ApiCall[] = [];
  vi.stubGlobal(
    'fetch',
    vi.fn(async (input: RequestInfo | URL, init?: RequestInit) => {
      const call: ApiCall = { method: init?.method ?? 'GET', url: String(input) };
      if (typeof init?.body === 'string') call.body = JSON.parse(init.body);
      calls.push(call);
      const { status = 200, body } = await handler(call);
      return new Response(JSON.stringify(body), { status, headers: { 'Content-Type': 'application/json; charset=utf-8' } });
    }),
  );
  return calls;
}

/** The reply the server gives a path it has no route for. */
export function routeNotFound(url: string) {
  const path = url.split('?')[0];
  return { status: 404, body: { code: 404, msg: `route ${path} not found` } };
}

/** A control command's answer when the device took it: its fresh status. */
export function commandDone(status: Record<string, unknown>) {
  return { status: 200, body: { code: 200, data: { result: null, status } } };
}

/** A control command's answer when the device did not answer. */
export function deviceSilent() {
  return { status: 504, body: { code: 504, msg: 'the device did not answer: error making request to device: context deadline exceeded' } };
}

export async function useEnglish(): Promise<void> {
  await i18n.changeLanguage('en-US');
}

/** A promise whose resolution the test controls. */
export function deferred<T>() {
  let resolve!: (v: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

export interface InAppOptions {
  /** Where the router starts. */
  path?: string;
  /** The page's cache: by default a fresh one with the app's settings. */
  client?: QueryClient;
  /** Whether the toasts' region is there beside the page. */
  toasts?: boolean;
}

/** Renders ui as the app mounts it: in strict mode, with a query cache of the app's settings, inside a router at path. */
export function renderInApp(ui: ReactNode, { path = '/', client = createQueryClient(), toasts = false }: InAppOptions = {}) {
  return render(
    <StrictMode>
      <QueryClientProvider client={client}>
        <MemoryRouter initialEntries={[path]}>{ui}</MemoryRouter>
      </QueryClientProvider>
      {toasts && <Toaster />}
    </StrictMode>,
  );
}
