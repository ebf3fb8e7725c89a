// Two devices that report one id: the conflict event's sentence in both
// languages, and the notice in the device's dialog while the conflict is
// recent (asked of the events route; nothing for an old one, nothing without
// a conflict).
import { type ReactNode } from 'react';
import { render, screen, waitFor } from '@testing-library/react';
import { QueryClientProvider } from '@tanstack/react-query';
import { beforeEach, describe, expect, it } from 'vitest';
import { createQueryClient } from '@/app/query-client';
import type { DeviceEvent } from '@/api/types';
import i18n from '@/i18n';
import { makeDevice, scriptApi, useEnglish } from '@/features/devices/__tests__/helpers';
import { DeviceDetailDialog } from '@/features/devices/detail/DeviceDetailDialog';
import { eventText } from '../event-text';
import { IdConflictNotice } from '../IdConflictNotice';

beforeEach(useEnglish);

const NOW = Date.parse('2027-01-02T12:00:00Z');
const H = 3_600_000;

function conflictEvent(at: number): DeviceEvent {
  return { id: 7, time: new Date(at).toISOString(), device_id: 'a1b2c3', kind: 'id_conflict', details: { address: '10.0.0.5', other_address: '10.0.0.9' } };
}

// The events route's answer to the notice's question (this device, id_conflict, one).
function eventsWith(events: DeviceEvent[]) {
  return { code: 200, data: { events } };
}

function wrap(children: ReactNode) {
  return render(<QueryClientProvider client={createQueryClient()}>{children}</QueryClientProvider>);
}

describe('id_conflict', () => {
  it.each([
    ['en-US', 'Another device at 10.0.0.9 reports the same id (this record stays at 10.0.0.5)'],
    ['zh-CN', '位于 10.0.0.9 的另一台设备报告了相同的 ID（此记录保留在 10.0.0.5）'],
  ])('event sentence in %s', async (language, text) => {
    await i18n.changeLanguage(language);
    expect(eventText(conflictEvent(NOW), i18n.t)).toBe(text);
  });

  it.each([
    ['a conflict an hour ago', [conflictEvent(NOW - H)], true],
    ['a conflict three days ago', [conflictEvent(NOW - 72 * H)], false],
    ['no conflict', [], false],
    ['an answer of another kind', [{ ...conflictEvent(NOW - H), kind: 'online' as const }], false],
  ])('notice: %s', async (_name, events, shown) => {
    const calls = scriptApi(() => ({ body: eventsWith(events) }));
    const { container } = wrap(<IdConflictNotice deviceId="a1b2c3" now={NOW} />);
    await waitFor(() => expect(calls.map((c) => c.url)).toEqual(['/api/events?kinds=id_conflict&device=a1b2c3&limit=1']));
    if (shown) {
      expect((await screen.findByText(/reports the same id as this one/)).textContent).toBe(
        'Another device, at 10.0.0.9, reports the same id as this one. This record stays with the device at 10.0.0.5; the other is not shown.',
      );
    } else {
      await new Promise((r) => setTimeout(r, 20));
      expect(container.querySelector('[data-slot="detail-id-conflict"]')).toBeNull();
    }
  });

  it('shows in the dialog of a device with a history, in Chinese too', async () => {
    await i18n.changeLanguage('zh-CN');
    scriptApi(({ url }) => (url.startsWith('/api/events?kinds=id_conflict') ? { body: eventsWith([conflictEvent(Date.now() - H)]) } : { status: 404, body: { code: 404, msg: 'no' } }));
    wrap(<DeviceDetailDialog isOpen withHistory device={makeDevice()} onClose={() => {}} />);
    const notice = await screen.findByText(/报告了与本设备相同的 ID/);
    expect(notice.closest('[role="status"]')).not.toBeNull();
  });
});
