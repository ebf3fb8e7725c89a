import { act, render } from '@testing-library/react';
import i18n from 'i18next';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { DeviceGrid, type CardState } from '../card/DeviceGrid';
import { makeDevice, useEnglish } from './helpers';

beforeEach(useEnglish);
afterEach(useEnglish);

const relay = makeDevice({ id: 'r1', tamrix_status: { 'switch:0': { id: 0, output: true } } });
const offline = makeDevice({ id: 'o1', app: 'PlugS' });

function renderGrid(states: Map<string, CardState>) {
  const { container } = render(<DeviceGrid devices={[relay, offline]} states={states} isLoading={false} onSelectDevice={() => {}} />);
  const text = (id: string, slot: string) => container.querySelector(`[data-device-id="${id}"] [data-slot="${slot}"]`)?.textContent;
  return { container, text };
}

describe('DeviceGrid texts', () => {
  it('words the last-seen time of offline cards, and every card follows a language change', async () => {
    const states = new Map<string, CardState>([
      ['r1', { online: true, lastSeen: null }],
      ['o1', { online: false, lastSeen: { key: 'devices.time.minutes_ago', count: 3 } }],
    ]);
    const { container, text } = renderGrid(states);
    expect(text('o1', 'card-last-seen')).toMatch(/3/);
    const english = {
      status: text('r1', 'card-status'),
      seen: text('o1', 'card-last-seen'),
      row: container.querySelector('[data-device-id="r1"] [data-component="switch:0"]')?.textContent,
    };
    await act(() => i18n.changeLanguage('zh-CN'));
    expect(text('r1', 'card-status')).not.toBe(english.status);
    expect(text('o1', 'card-last-seen')).not.toBe(english.seen);
    expect(text('o1', 'card-last-seen')).toMatch(/3/);
    // The component rows inside the memoised cards too.
    expect(container.querySelector('[data-device-id="r1"] [data-component="switch:0"]')?.textContent).not.toBe(english.row);
    await act(() => i18n.changeLanguage('en-US'));
    expect(text('r1', 'card-status')).toBe(english.status);
    expect(text('o1', 'card-last-seen')).toBe(english.seen);
  });
});
