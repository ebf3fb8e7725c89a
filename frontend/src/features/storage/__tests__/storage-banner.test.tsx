// The banner that stays while the program's changes do not reach the disk:
// its text in both languages for each problem, nothing while all is saved or
// when the program gives no status, and the checks of what the route sent.
import { type ReactNode } from 'react';
import { render, screen, waitFor } from '@testing-library/react';
import { QueryClientProvider } from '@tanstack/react-query';
import axe from 'axe-core';
import { beforeEach, describe, expect, it } from 'vitest';
import { createQueryClient } from '@/app/query-client';
import i18n from '@/i18n';
import { scriptApi, useEnglish } from '@/features/devices/__tests__/helpers';
import { StorageBanner } from '../StorageBanner';
import { readStorageStatus } from '../storage-query';

beforeEach(useEnglish);

const FOLDER = 'C:\\Users\\tech\\Site';

function status(over: Record<string, unknown> = {}) {
  return { folder: FOLDER, saving: false, problem: null, error: '', inventory_saving: true, history_saving: true, history_queued: 0, ...over };
}

function wrap(children: ReactNode) {
  return render(<QueryClientProvider client={createQueryClient()}>{children}</QueryClientProvider>);
}

describe('StorageBanner', () => {
  it.each([
    ['en-US', { problem: 'folder_not_writable', inventory_saving: false }, `Changes will not be saved: the program cannot write to ${FOLDER}`],
    ['zh-CN', { problem: 'folder_not_writable', inventory_saving: false }, `更改将不会被保存：程序无法写入 ${FOLDER}`],
    ['en-US', { problem: 'disk_full', history_saving: false, history_queued: 100 },
      `Changes are not being saved: the disk that holds ${FOLDER} is full. They are saved once there is room again. 100 history events are waiting to be written.`],
    ['zh-CN', { problem: 'disk_full', inventory_saving: false }, `更改当前未被保存：${FOLDER} 所在的磁盘已满。有空间后将自动保存。`],
    ['en-US', { problem: 'write_failed', error: 'disk I/O error' },
      `Changes are not being saved: writing to ${FOLDER} fails (disk I/O error). The program keeps trying.`],
  ])('%s %j', async (language, over, text) => {
    await i18n.changeLanguage(language);
    const calls = scriptApi(() => ({ body: { code: 200, data: status(over) } }));
    const { container } = wrap(<StorageBanner />);
    const banner = await screen.findByRole('alert');
    expect(banner.textContent).toBe(text);
    expect(calls.map((c) => c.url)).toEqual(['/api/storage']);
    const result = await axe.run(container, { rules: { 'color-contrast': { enabled: false } }, resultTypes: ['violations'] });
    expect(result.violations).toEqual([]);
  });

  it.each([
    ['every change saved', { code: 200, data: status({ saving: true }) }],
    ['no such route (an older program)', { code: 404, msg: 'route /api/storage not found' }],
    ['a status of another shape', { code: 200, data: { folder: FOLDER, saving: 'no', problem: 'disk_full' } }],
  ])('shows nothing: %s', async (_name, body) => {
    const calls = scriptApi(() => ({ status: body.code, body }));
    const { container } = wrap(<StorageBanner />);
    await waitFor(() => expect(calls.length).toBe(1));
    await new Promise((r) => setTimeout(r, 20));
    expect(container.querySelector('[data-slot="storage-banner"]')).toBeNull();
  });
});

describe('readStorageStatus', () => {
  it.each<[string, unknown, ReturnType<typeof readStorageStatus>]>([
    ['a whole status', status({ problem: 'disk_full', history_queued: 3.7 }), { ...status({ problem: 'disk_full', history_queued: 3 }) } as never],
    ['an unknown problem', status({ problem: 'on_fire' }), null],
    ['no folder', { saving: true, problem: null }, null],
    ['not an object', 'saving', null],
    ['a negative queue', status({ history_queued: -5 }), status({ history_queued: 0 }) as never],
  ])('%s', (_name, data, expected) => {
    expect(readStorageStatus(data)).toEqual(expected);
  });
});
