// The Activity page says why the site's events are not being recorded, for
// each state of the history's file the server reports, in both languages;
// nothing when it records, when the program has no history or when the answer
// is not one the page knows.
import { render, waitFor } from '@testing-library/react';
import { MemoryRouter } from 'react-router';
import { QueryClientProvider } from '@tanstack/react-query';
import axe from 'axe-core';
import { beforeEach, describe, expect, it } from 'vitest';
import { createQueryClient } from '@/app/query-client';
import i18n from '@/i18n';
import { renderInApp, scriptApi, useEnglish } from '@/features/devices/__tests__/helpers';
import ActivityPage from '@/pages/activity/ActivityPage';

beforeEach(useEnglish);

function renderPage(status: { status?: number; body: unknown }) {
  const calls = scriptApi(({ url }) => {
    if (url === '/api/history/status') return status;
    if (url === '/api/devices') return { body: { code: 200, data: [] } };
    if (url === '/api/devices/states') return { body: { code: 200, data: {} } };
    const recorded = status.body && (status.body as { data?: { state?: string } }).data?.state;
    if (recorded === 'newer_version' || recorded === 'unavailable') return { status: 503, body: { code: 503, msg: 'history is unavailable' } };
    return { body: { code: 200, data: { events: [] } } };
  });
  const view = renderInApp(<ActivityPage />);
  return { view, calls };
}

const notice = () => document.querySelector('[data-slot="history-file-notice"]');

describe('the history file notice', () => {
  it.each([
    ['read_only_file', 'The history file cannot be written: the events recorded so far are shown, new ones are not recorded.', '历史文件无法写入：显示已记录的事件，新事件不会被记录。'],
    ['read_only_folder', 'The history file’s folder cannot be written: the events recorded so far are shown, new ones are not recorded.', '历史文件所在的文件夹无法写入：显示已记录的事件，新事件不会被记录。'],
    ['newer_version', 'The history file was written by a newer version of this program. It is left as it is and no events are recorded; that version shows them again.', '历史文件由本程序的较新版本写入。该文件保持原样，不记录任何事件；用该版本可再次查看。'],
    ['unavailable', 'The history file cannot be used, so no events are recorded. The program’s log says why.', '历史文件无法使用，因此不记录任何事件。原因见程序日志。'],
  ])('%s', async (state, english, chinese) => {
    const { view } = renderPage({ body: { code: 200, data: { state } } });
    await waitFor(() => expect(notice()?.textContent).toBe(english));
    expect(notice()?.getAttribute('role')).toBe('status');
    const result = await axe.run(view.container, { rules: { 'color-contrast': { enabled: false } }, resultTypes: ['violations'] });
    expect(result.violations.map((v) => v.id)).toEqual([]);
    await i18n.changeLanguage('zh-CN');
    await waitFor(() => expect(notice()?.textContent).toBe(chinese));
  });

  it.each([
    ['recording', { body: { code: 200, data: { state: 'recording' } } }],
    ['a program without a history', { status: 404, body: { code: 404, msg: 'not found' } }],
    ['a state the page does not know', { body: { code: 200, data: { state: 'exploded' } } }],
  ])('nothing for %s', async (_name, status) => {
    const { calls } = renderPage(status);
    await waitFor(() => expect(calls.some((c) => c.url === '/api/history/status')).toBe(true));
    await waitFor(() => expect(document.querySelector('[data-slot="events-empty"]')).toBeTruthy());
    expect(notice()).toBeNull();
  });

  it('asks again while the program is still opening the file', async () => {
    let answers = 0;
    scriptApi(({ url }) => {
      if (url === '/api/history/status') return { body: { code: 200, data: { state: answers++ === 0 ? 'opening' : 'read_only_folder' } } };
      if (url === '/api/devices') return { body: { code: 200, data: [] } };
      return { body: { code: 200, data: url.startsWith('/api/events') ? { events: [] } : {} } };
    });
    render(
      <QueryClientProvider client={createQueryClient()}>
        <MemoryRouter>
          <ActivityPage />
        </MemoryRouter>
      </QueryClientProvider>,
    );
    await waitFor(() => expect(notice()?.getAttribute('data-state')).toBe('read_only_folder'), { timeout: 10_000 });
  });
});
