import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { QueryClient, QueryClientProvider } from '@tanstack/react-query';
import i18n from 'i18next';
import { scriptApi, useEnglish } from '@/features/devices/__tests__/helpers';
import { ScanStatus } from './ScanStatus';
import { scanPossibleAt } from './use-scan-status';

const running = {
  running: true, started_at: '2027-01-02T10:00:00Z', probed: 300, total: 1276, found: 7, new: 2, target: '10.20.0.0/22',
  eta_s: 140, stopping: false, last: null, next_at: null,
};
const idle = {
  running: false, started_at: null, probed: 1276, total: 1276, found: 0, new: 0, target: null, eta_s: null, stopping: false,
  last: { finished_at: '2027-01-02T10:03:00Z', cost_s: 181.2, probed: 1276, found: 9, new: 3, stopped: false },
  next_at: '2027-01-02T10:05:00Z',
};

function renderStatus() {
  const client = new QueryClient({ defaultOptions: { queries: { retry: false } } });
  return render(
    <QueryClientProvider client={client}>
      <ScanStatus />
    </QueryClientProvider>,
  );
}

describe('ScanStatus', () => {
  beforeEach(useEnglish);
  afterEach(() => {
    cleanup();
    vi.unstubAllGlobals();
  });

  it('shows a running scan with its ring, counts and Stop, and stops it', async () => {
    let stopped = false;
    const calls = scriptApi(({ url, method }) => {
      if (url === '/api/scan/stop' && method === 'POST') {
        stopped = true;
        return { body: { code: 200, data: { ...running, stopping: true } } };
      }
      return { body: { code: 200, data: stopped ? { ...running, stopping: true } : running } };
    });
    renderStatus();
    const ring = await screen.findByRole('progressbar', { name: 'LAN scan progress' });
    expect(ring.getAttribute('aria-valuenow')).toBe('300');
    expect(screen.getByText('300 / 1,276')).toBeTruthy();
    expect(screen.getByText('7 found, 2 new')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Stop' }));
    await screen.findByRole('button', { name: 'Stopping…' });
    expect(calls.some((c) => c.method === 'POST' && c.url === '/api/scan/stop')).toBe(true);
  });

  it('shows the last scan and the next one, in both languages', async () => {
    scriptApi(() => ({ body: { code: 200, data: idle } }));
    renderStatus();
    const text = await screen.findByText(/^last scan \d\d:\d\d, 9 found, 3 new · next \d\d:\d\d$/);
    expect(text).toBeTruthy();
    await i18n.changeLanguage('zh-CN');
    await waitFor(() => expect(screen.getByText(/^上次扫描 \d\d:\d\d，发现 9 台，新增 3 台 · 下次 \d\d:\d\d$/)).toBeTruthy());
  });

  it('says when a scan is possible again: 80 s after the last one ended', () => {
    const ended = Date.parse('2027-01-02T10:03:00Z');
    const progress = { running: false, probed: 0, total: 0, last: { finishedAt: ended, probed: 0, found: 0, new: 0, stopped: true } };
    expect(scanPossibleAt(progress, ended + 10_000)).toBe(ended + 80_000);
    expect(scanPossibleAt(progress, ended + 80_001)).toBeNull();
    expect(scanPossibleAt(null)).toBeNull();
  });
});
