// The Settings page and the mute menu against a scripted program: the checks
// beside each field, the program's own refusals beside the field they name,
// a stale save (409), secrets that never come back into the page, the test
// outcome, and the mute choices on a fixed clock.
import { type ReactNode } from 'react';
import { act, fireEvent, screen, waitFor, within } from '@testing-library/react';
import axe from 'axe-core';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { readSettings, type Settings } from '@/api/settings';
import { makeDevice, renderInApp, scriptApi, useEnglish, type ApiCall } from '@/features/devices/__tests__/helpers';
import SettingsPage from '@/pages/settings/SettingsPage';
import { activeMute, activeMutes, muteUntil, withMute } from '../mutes';
import { MuteMenu } from '../parts/MuteMenu';
import { checkDraft, draftOf, draftWrite, shownField } from '../settings-form';
import i18n from '@/i18n';
import { eventText } from '@/features/history/event-text';
import { muteSpans } from '@/features/history/history-view';

beforeEach(useEnglish);
afterEach(() => vi.useRealTimers());

/** The fixed moment every clock-dependent case runs at (local time: the menus speak local time). */
const NOW = new Date(2026, 2, 7, 10, 30, 0).getTime();
const H = 3_600_000;

function stored(over: Partial<Settings> = {}): Settings {
  return {
    version: 4,
    site: { name: 'Head office' },
    alerts: {
      offline_after_s: 300,
      notify_online: true,
      notify_discovered: false,
      notify_address_changed: false,
      notify_update_available: false,
      quiet: false,
      muted: [],
    },
    channels: [
      {
        id: 'hook1',
        type: 'webhook',
        name: 'Ops hook',
        url: 'https://hooks.example/in',
        enabled: true,
        secret_set: true,
        header_names: ['Authorization'],
        priority_down: 4,
        priority_up: 2,
        last_delivery: { time: '2026-03-07T09:00:00Z', status: 200 },
        last_error: { time: '2026-03-07T08:00:00Z', message: 'HTTP 500 from receiver' },
      },
      { id: 'push1', type: 'ntfy', name: 'Phones', url: 'http://ntfy.lan/site', enabled: true, secret_set: false, header_names: [], priority_down: 5, priority_up: 2 },
    ],
    scan: { excluded_networks: [], ranges: [] },
    ...over,
  };
}

const named = (id: string, name: string) => makeDevice({ id, tamrix_setting: { sys: { device: { name } } } });
const ok = (data: unknown) => ({ body: { code: 200, data } });

interface Server {
  calls: ApiCall[];
  settings: Settings;
}

/** A program holding `initial`; `put` decides what a PUT gets (default: stored, version + 1). */
function program(initial: Settings, put?: (body: Record<string, unknown>, server: Server) => { status?: number; body: unknown } | undefined, extra?: (call: ApiCall) => { status?: number; body: unknown } | undefined): Server {
  const server: Server = { calls: [], settings: initial };
  server.calls = scriptApi((call) => {
    const path = call.url.split('?')[0];
    if (path === '/api/settings' && call.method === 'GET') return ok(server.settings);
    if (path === '/api/settings' && call.method === 'PUT') {
      const body = (call.body ?? {}) as Record<string, unknown>;
      const custom = put?.(body, server);
      if (custom) return custom;
      const next = readSettings({ ...body, version: server.settings.version + 1 })!;
      // The program answers whether secrets are set, never what they are.
      next.channels = next.channels.map((c, i) => {
        const sent = (body.channels as Record<string, unknown>[])[i];
        const before = server.settings.channels.find((x) => x.id === c.id);
        const secret = typeof sent.secret === 'string' ? sent.secret !== '' : before?.secret_set ?? false;
        return { ...c, secret_set: secret || Object.keys((sent.headers as object) ?? {}).length > 0 || (sent.headers === undefined && (before?.header_names.length ?? 0) > 0) };
      });
      server.settings = next;
      return ok(next);
    }
    const more = extra?.(call);
    if (more) return more;
    if (path === '/api/alerts/deliveries') return ok([]);
    if (path === '/api/devices') return ok([named('dev1', 'Boiler'), named('dev2', 'Porch light')]);
    return { status: 404, body: { code: 404, msg: `route ${path} not found` } };
  });
  return server;
}

function wrap(children: ReactNode) {
  return renderInApp(children);
}

const puts = (calls: ApiCall[]) => calls.filter((c) => c.method === 'PUT').map((c) => c.body as Record<string, any>);
const field = (label: string | RegExp) => screen.getByLabelText(label) as HTMLInputElement;
const type = (el: HTMLElement, value: string) => fireEvent.change(el, { target: { value } });
const channel = (id: string) => document.querySelector(`[data-channel-id="${id}"]`) as HTMLElement;
/** The error text the field's description points to. */
const errorOf = (el: HTMLElement) => {
  const id = el.getAttribute('aria-describedby')?.split(' ').find((x) => x.endsWith('-error'));
  return id ? document.getElementById(id)?.textContent : undefined;
};

async function openPage(server?: Server) {
  const view = wrap(<SettingsPage />);
  await screen.findByRole('heading', { level: 2, name: 'Channels' });
  return { view, server };
}

async function expectNoAxeViolations(root: Element) {
  const result = await axe.run(root, { rules: { 'color-contrast': { enabled: false } }, resultTypes: ['violations'] });
  expect(result.violations.map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`)).toEqual([]);
}

describe('checkDraft', () => {
  const base = draftOf(stored());
  it.each<[string, (d: ReturnType<typeof draftOf>) => void, Record<string, string>]>([
    ['a stored draft passes', () => {}, {}],
    ['an empty site name is the default, not an error', (d) => (d.siteName = '  '), {}],
    ['a site name over 100 characters', (d) => (d.siteName = 'x'.repeat(101)), { 'site.name': 'too_long' }],
    ['under a minute', (d) => (d.offlineMinutes = '0.5'), { 'alerts.offline_after_s': 'minutes_min' }],
    ['not a number', (d) => (d.offlineMinutes = 'soon'), { 'alerts.offline_after_s': 'minutes_number' }],
    ['over a day', (d) => (d.offlineMinutes = '1441'), { 'alerts.offline_after_s': 'minutes_max' }],
    ['a URL without scheme', (d) => (d.channels[0].url = 'hooks.example/in'), { 'channels[0].url': 'url_scheme' }],
    ['a file: URL', (d) => (d.channels[0].url = 'file:///etc/passwd'), { 'channels[0].url': 'url_scheme' }],
    ['an ftp: URL', (d) => (d.channels[1].url = 'ftp://ntfy.lan/x'), { 'channels[1].url': 'url_scheme' }],
    ['an empty URL and name', (d) => Object.assign(d.channels[1], { url: '', name: '' }), { 'channels[1].name': 'required', 'channels[1].url': 'required' }],
    ['a 10,000-character URL', (d) => (d.channels[0].url = `https://x.example/${'a'.repeat(10_000)}`), { 'channels[0].url': 'too_long' }],
    ['a token replaced by nothing', (d) => (d.channels[1].secretMode = 'replace'), { 'channels[1].secret': 'secret_empty' }],
    ['a header without a name', (d) => Object.assign(d.channels[0], { secretMode: 'replace', headers: [{ name: '', value: 'v' }] }), { 'channels[0].headers': 'header_invalid' }],
    ['a header value over two lines', (d) => Object.assign(d.channels[0], { secretMode: 'replace', headers: [{ name: 'X-Key', value: 'a\r\nHost: evil' }] }), { 'channels[0].headers': 'header_invalid' }],
    ['a header given twice', (d) => Object.assign(d.channels[0], { secretMode: 'replace', headers: [{ name: 'X-Key', value: 'a' }, { name: 'x-key', value: 'b' }] }), { 'channels[0].headers': 'header_twice' }],
  ])('%s', (_name, change, expected) => {
    const draft = structuredClone(base);
    change(draft);
    const keys = Object.fromEntries(Object.entries(checkDraft(draft, base)).map(([path, e]) => [path, 'key' in e ? e.key : e.text]));
    expect(keys).toEqual(expected);
  });

  it('keeps a stored time below the UI minimum as it is (set through the API), in seconds', () => {
    const s = stored();
    s.alerts.offline_after_s = 5;
    const draft = draftOf(s);
    expect(checkDraft(draft, draft)).toEqual({});
    expect(draftWrite(draft, s).alerts.offline_after_s).toBe(5);
    expect(draftWrite({ ...draft, offlineMinutes: '2' }, s).alerts.offline_after_s).toBe(120);
  });

  it.each([
    ['channels[1].url: must start with http:// or https://', 'channels[1].url'],
    ['channels[0].headers.Authorization', 'channels[0].headers'],
    ['channels[1].token', 'channels[1].secret'],
    ['site.name', 'site.name'],
    ['alerts.muted[2].device_id', ''],
    ['channels[7].url', ''],
    ['channels[0].bogus', ''],
  ])('the refusal of %s is shown at %s', (path, shown) => expect(shownField(path, draftOf(stored()))).toBe(shown));
});

describe('Settings page: checks and refusals beside the fields', () => {
  it('checks before sending: each message beside its field, the first field focused, nothing saved', async () => {
    const server = program(stored());
    await openPage(server);
    type(field('Report a device offline after it has not answered for'), '0.5');
    type(within(channel('push1')).getByLabelText('Topic URL'), 'ftp://ntfy.lan/site');
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));

    const minutes = field('Report a device offline after it has not answered for');
    await waitFor(() => expect(errorOf(minutes)).toBe('At least 1 minute.'));
    expect(minutes.getAttribute('aria-invalid')).toBe('true');
    expect(errorOf(within(channel('push1')).getByLabelText('Topic URL'))).toBe('Use an address starting with http:// or https://.');
    expect(screen.getByText('Not saved: correct the marked fields (2).')).toBeTruthy();
    await waitFor(() => expect(document.activeElement).toBe(minutes));
    expect(puts(server.calls)).toEqual([]);

    // Mended, the messages go and the save is sent.
    type(minutes, '10');
    type(within(channel('push1')).getByLabelText('Topic URL'), 'https://ntfy.lan/site');
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    await screen.findByText('Settings saved.');
    expect(document.querySelectorAll('[data-slot="field-error"]')).toHaveLength(0);
    const [sent] = puts(server.calls);
    expect(sent.version).toBe(4);
    expect(sent.alerts.offline_after_s).toBe(600);
    expect(sent.channels[1].url).toBe('https://ntfy.lan/site');
  });

  it('shows the program’s 400 beside the field it names, or above Save when the page has no such field', async () => {
    let refusal = 'channels[0].url: host not allowed';
    const server = program(stored(), () => ({ status: 400, body: { code: 400, msg: refusal } }));
    await openPage(server);
    type(field('Site name'), 'Annex');
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    const url = within(channel('hook1')).getByLabelText('URL');
    await waitFor(() => expect(errorOf(url)).toBe('channels[0].url: host not allowed'));
    await waitFor(() => expect(document.activeElement).toBe(url));

    refusal = 'alerts.muted[0].device_id: no such device';
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    await screen.findByText('Not saved: alerts.muted[0].device_id: no such device');
    expect(errorOf(url)).toBeUndefined();
    // Nothing was saved: the edit is still there to be sent again.
    expect(field('Site name').value).toBe('Annex');
    expect(puts(server.calls)).toHaveLength(2);
  });

  it('a stale version (409): says the settings changed elsewhere and shows them as stored now', async () => {
    const server = program(stored(), (_body, s) => {
      s.settings = { ...stored(), version: 5, site: { name: 'Renamed elsewhere' } };
      return { status: 409, body: { code: 409, msg: 'settings changed since version 4' } };
    });
    await openPage(server);
    type(field('Site name'), 'My edit');
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    await screen.findByText(/The settings were changed elsewhere while you edited them/);
    expect(puts(server.calls).map((p) => p.version)).toEqual([4]);
    await waitFor(() => expect(field('Site name').value).toBe('Renamed elsewhere'));
    // The next save goes out with the version now stored.
    type(field('Site name'), 'Second try');
    server.settings = { ...server.settings };
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    await waitFor(() => expect(puts(server.calls).map((p) => p.version)).toEqual([4, 5]));
  });

  it('is free of axe findings with errors shown', async () => {
    program(stored());
    const { view } = await openPage();
    type(within(channel('hook1')).getByLabelText('URL'), 'nope');
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    await waitFor(() => expect(document.querySelectorAll('[data-slot="field-error"]').length).toBeGreaterThan(0));
    await expectNoAxeViolations(view.container);
  });
});

describe('Settings page: secrets are write-only', () => {
  const leaky = () => {
    const s = stored() as unknown as Record<string, any>;
    // A program that wrongly sent values back: the page must not hold them.
    s.channels[0].headers = { Authorization: 'Bearer leaked-header' };
    s.channels[1].secret = 'leaked-token';
    return s as Settings;
  };

  it('shows set / not set, never a value, and a kept secret is left out of the save', async () => {
    const server = program(leaky());
    await openPage(server);
    expect(document.body.innerHTML).not.toMatch(/leaked/);
    expect(channel('hook1').querySelector('[data-slot="secret-status"]')?.textContent).toBe('Set · Authorization');
    expect(within(channel('push1')).getByText('Not set')).toBeTruthy();
    type(field('Site name'), 'Annex');
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    await screen.findByText('Settings saved.');
    const [sent] = puts(server.calls);
    for (const c of sent.channels) {
      expect(c).not.toHaveProperty('secret');
      expect(c).not.toHaveProperty('headers');
    }
    expect(JSON.stringify(sent)).not.toMatch(/leaked/);
  });

  it('a replaced token and headers are sent once, then the page shows only that they are set', async () => {
    const server = program(stored());
    await openPage(server);
    fireEvent.click(within(channel('push1')).getByRole('button', { name: 'Add' }));
    const token = within(channel('push1')).getByLabelText('New access token') as HTMLInputElement;
    expect(token.type).toBe('password');
    type(token, 'tk-secret-123');
    fireEvent.click(within(channel('hook1')).getByRole('button', { name: 'Replace' }));
    type(within(channel('hook1')).getByLabelText('Value of Authorization'), 'Bearer hv-456');
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    await screen.findByText('Settings saved.');

    const [sent] = puts(server.calls);
    expect(sent.channels[1].secret).toBe('tk-secret-123');
    expect(sent.channels[0].headers).toEqual({ Authorization: 'Bearer hv-456' });
    // Gone from every field and text of the page.
    const values = [...document.querySelectorAll('input')].map((i) => i.value);
    expect(values.join('\n')).not.toMatch(/tk-secret-123|hv-456/);
    expect(document.body.textContent).not.toMatch(/tk-secret-123|hv-456/);
    expect(within(channel('push1')).getByText('Set')).toBeTruthy();
  });

  it('Remove clears the stored secret; Keep goes back to the stored one', async () => {
    const server = program(stored());
    await openPage(server);
    fireEvent.click(within(channel('hook1')).getByRole('button', { name: 'Remove secret' }));
    expect(within(channel('hook1')).getByText('Removed when you save.')).toBeTruthy();
    fireEvent.click(within(channel('hook1')).getByRole('button', { name: 'Keep the stored one' }));
    expect(screen.getByRole('button', { name: 'Save' })).toHaveProperty('disabled', true);
    fireEvent.click(within(channel('hook1')).getByRole('button', { name: 'Remove secret' }));
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    await screen.findByText('Settings saved.');
    expect(puts(server.calls)[0].channels[0]).toMatchObject({ secret: '', headers: {} });
  });
});

describe('Settings page: channels', () => {
  it('adds a channel (its URL next), notes http://, and a new channel cannot send a test before it is saved', async () => {
    const server = program(stored({ channels: [] }));
    await openPage(server);
    expect(screen.getByText(/No channels yet/)).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Add channel' }));
    fireEvent.click(screen.getByRole('menuitem', { name: 'Alertmanager' }));
    const added = document.querySelector('[data-slot="channel"]') as HTMLElement;
    const url = within(added).getByLabelText('Alertmanager URL');
    await waitFor(() => expect(document.activeElement).toBe(url));
    type(url, 'http://am.lan:9093');
    expect(within(added).getByText(/Sent without encryption/)).toBeTruthy();
    expect(within(added).getByRole('button', { name: 'Send test' })).toHaveProperty('disabled', true);
    expect(within(added).getByText('Save the channel first to send a test.')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    await screen.findByText('Settings saved.');
    const [sent] = puts(server.calls);
    expect(sent.channels).toEqual([{ id: expect.any(String), type: 'alertmanager', name: 'Alertmanager', url: 'http://am.lan:9093', enabled: true, priority_down: 4, priority_up: 2 }]);
    await waitFor(() => expect(within(document.querySelector('[data-slot="channel"]') as HTMLElement).getByRole('button', { name: 'Send test' })).toHaveProperty('disabled', false));
  });

  it('shows the last delivery and error, and a test’s exact outcome (status, time, the first 200 bytes)', async () => {
    const answer = `{"accepted":true,"pad":"${'é'.repeat(300)}"}`;
    const server = program(stored(), undefined, (call) =>
      call.url === '/api/alerts/channels/hook1/test' ? ok({ ok: false, status: 502, time: '2026-03-07T10:31:00Z', duration_ms: 42, body: answer, error: null }) : undefined,
    );
    await openPage(server);
    const hook = channel('hook1');
    expect(within(hook).getByText(/status 200/)).toBeTruthy();
    expect(within(hook).getByText(/HTTP 500 from receiver/)).toBeTruthy();
    fireEvent.click(within(hook).getByRole('button', { name: 'Send test' }));
    const outcome = await within(hook).findByText(/Not delivered: the receiver answered 502/);
    expect(outcome.textContent).toMatch(/42 ms/);
    const body = hook.querySelector('[data-slot="test-body"]')!.textContent!;
    expect(new TextEncoder().encode(body).length).toBeLessThanOrEqual(200);
    expect(answer.startsWith(body)).toBe(true);
    expect(server.calls.find((c) => c.url === '/api/alerts/channels/hook1/test')?.method).toBe('POST');
  });
});

describe('mutes', () => {
  it.each([
    ['1h', new Date(NOW + H).toISOString()],
    ['4h', new Date(NOW + 4 * H).toISOString()],
    ['tomorrow', new Date(2026, 2, 8, 0, 0, 0).toISOString()],
    ['forever', null],
  ] as const)('%s ends at %s', (choice, until) => expect(muteUntil(choice, NOW)).toBe(until));

  it('tells holding mutes from ended ones, soonest end first', () => {
    const muted = [
      { device_id: 'a', until: null },
      { device_id: 'b', until: new Date(NOW - 1).toISOString() },
      { device_id: 'c', until: new Date(NOW + 2 * H).toISOString() },
      { device_id: 'd', until: 'not a time' },
      { device_id: 'e', until: new Date(NOW + H).toISOString() },
    ];
    expect(activeMutes(muted, NOW).map((m) => m.device_id)).toEqual(['e', 'c', 'a']);
    expect(activeMute(muted, 'b', NOW)).toBeNull();
    expect(activeMute(muted, 'a', NOW)).toEqual({ device_id: 'a', until: null });
    expect(withMute(muted, 'c', undefined, NOW).map((m) => m.device_id)).toEqual(['a', 'e']);
    expect(withMute(muted, 'a', 'x', NOW)).toContainEqual({ device_id: 'a', until: 'x' });
  });

  it.each([
    [{ until: '2026-03-07T14:30:00Z' }, /^Muted until 3\/7\/2026, \d+:30:00/],
    [{ until: null }, /^Muted until unmuted$/],
    [{}, /^Muted until unmuted$/],
  ])('the history words a mute event with %j', (details, said) => {
    const event = { id: 1, time: '2026-03-07T10:30:00Z', device_id: 'dev1', kind: 'muted' as const, details, name: '', model: '' };
    expect(eventText(event, i18n.t, 'en-US')).toMatch(said);
    expect(eventText({ ...event, kind: 'unmuted' }, i18n.t, 'en-US')).toBe('Unmuted');
  });

  describe('muteSpans (the band of the History tab)', () => {
    // A 10-hour window ending at NOW; times are hours before NOW.
    const window = { from: new Date(NOW - 10 * H).toISOString(), to: new Date(NOW).toISOString(), online_ratio: 1, intervals: [] };
    const ev = (id: number, hoursAgo: number, kind: 'muted' | 'unmuted', until?: number | null) => ({
      id,
      time: new Date(NOW - hoursAgo * H).toISOString(),
      device_id: 'dev1',
      kind,
      details: kind === 'muted' ? { until: until === undefined || until === null ? null : new Date(NOW - until * H).toISOString() } : {},
    });
    it.each<[string, ReturnType<typeof ev>[], [number, number][]]>([
      ['a mute that ended by itself', [ev(1, 8, 'muted', 7)], [[20, 10]]],
      ['ended early by an unmute', [ev(1, 8, 'muted', 2), ev(2, 6, 'unmuted')], [[20, 20]]],
      ['until unmuted, still holding', [ev(1, 5, 'muted', null)], [[50, 50]]],
      ['replaced by a later mute', [ev(2, 4, 'muted', 3), ev(1, 6, 'muted', null)], [[40, 20], [60, 10]]],
      ['begun before the window', [ev(1, 12, 'muted', 9)], [[0, 10]]],
      ['an unmute alone', [ev(1, 3, 'unmuted')], []],
    ])('%s', (_name, events, expected) => {
      const got = muteSpans(events, window).map((m) => [Math.round(m.left), Math.round(m.width)]);
      expect(got).toEqual(expected);
    });
  });

  function muteProgram(initial: Settings) {
    const server = program(initial, undefined, (call) => {
      if (call.url !== '/api/alerts/mute' && call.url !== '/api/alerts/unmute') return undefined;
      const { device_id, until } = call.body as { device_id: string; until?: string | null };
      const muted = server.settings.alerts.muted.filter((m) => m.device_id !== device_id);
      if (call.url === '/api/alerts/mute') muted.push({ device_id, until: until ?? null });
      server.settings = { ...server.settings, version: server.settings.version + 1, alerts: { ...server.settings.alerts, muted } };
      return ok(server.settings);
    });
    return server;
  }
  const muteCalls = (calls: ApiCall[]) => calls.filter((c) => c.url.startsWith('/api/alerts/')).map((c) => [c.url, c.body]);

  it.each([
    ['For 1 hour', new Date(NOW + H).toISOString(), /Muted until 3\/7\/2026, 11:30:00/],
    ['For 4 hours', new Date(NOW + 4 * H).toISOString(), /Muted until 3\/7\/2026, 2:30:00/],
    ['Until tomorrow', new Date(2026, 2, 8).toISOString(), /Muted until 3\/8\/2026, 12:00:00/],
    ['Until unmuted', null, /Muted until unmuted/],
  ])('the menu’s “%s” mutes until %s, and its label says so', async (item, until, label) => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(NOW);
    const server = muteProgram(stored());
    wrap(<MuteMenu deviceId="dev1" deviceName="Boiler" />);
    fireEvent.click(await screen.findByRole('button', { name: 'Mute Boiler (not muted)' }));
    fireEvent.click(screen.getByRole('menuitem', { name: item }));
    await waitFor(() => expect(screen.getByRole('button', { name: label })).toBeTruthy());
    expect(muteCalls(server.calls)).toEqual([['/api/alerts/mute', { device_id: 'dev1', until }]]);
    fireEvent.click(screen.getByRole('button', { name: label }));
    fireEvent.click(screen.getByRole('menuitem', { name: 'Unmute' }));
    await screen.findByRole('button', { name: 'Mute Boiler (not muted)' });
    expect(muteCalls(server.calls)[1]).toEqual(['/api/alerts/unmute', { device_id: 'dev1' }]);
  });

  it('an ended mute counts as none; a program without settings shows no menu', async () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(NOW);
    program(stored({ alerts: { ...stored().alerts, muted: [{ device_id: 'dev1', until: new Date(NOW - 60_000).toISOString() }] } }));
    const view = wrap(<MuteMenu deviceId="dev1" deviceName="Boiler" />);
    await screen.findByRole('button', { name: 'Mute Boiler (not muted)' });
    view.unmount();

    scriptApi((call) => ({ status: 404, body: { code: 404, msg: `route ${call.url} not found` } }));
    wrap(<MuteMenu deviceId="dev1" deviceName="Boiler" />);
    await act(() => new Promise((r) => setTimeout(r, 50)));
    expect(document.querySelector('[data-slot="mute-menu"]')).toBeNull();
  });

  it('the Settings page lists mutes with Unmute, mutes a picked device, and a draft being edited survives both', async () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(NOW);
    const server = muteProgram(stored({ alerts: { ...stored().alerts, muted: [{ device_id: 'dev2', until: null }] } }));
    await openPage(server);
    type(field('Site name'), 'Edited meanwhile');
    const mutes = document.querySelector('[data-slot="settings-mutes"]') as HTMLElement;
    await within(mutes).findByText('Porch light');
    fireEvent.click(within(mutes).getByRole('button', { name: 'Unmute Porch light' }));
    await within(mutes).findByText('No device is muted.');

    type(within(mutes).getByLabelText('Mute a device'), 'dev1');
    fireEvent.click(within(mutes).getByRole('button', { name: 'Mute Boiler (not muted)' }));
    fireEvent.click(screen.getByRole('menuitem', { name: 'For 4 hours' }));
    await waitFor(() => expect(mutes.querySelector('[data-slot="mute"][data-device-id="dev1"]')).not.toBeNull());

    // The draft kept its edit and saves on the version the mutes left, with their list.
    expect(field('Site name').value).toBe('Edited meanwhile');
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    await screen.findByText('Settings saved.');
    const [sent] = puts(server.calls);
    expect(sent.version).toBe(6);
    expect(sent.site.name).toBe('Edited meanwhile');
    expect(sent.alerts.muted).toEqual([{ device_id: 'dev1', until: new Date(NOW + 4 * H).toISOString() }]);
  });
});

describe('Scan targets', () => {
  const networks = [
    { interface: 'eth0', cidr: '192.168.1.23/24', addresses: 254, excluded: false, wide: false, longest_scan_s: 37.4 },
    { interface: 'vEthernet', cidr: '172.20.0.1/12', addresses: 1048574, excluded: true, wide: true, longest_scan_s: 148548 },
  ];
  const progress = {
    running: false, probed: 254, total: 254, found: 0, new: 0, stopping: false, next_at: null,
    last: { finished_at: '2026-03-07T09:00:00Z', cost_s: 40, probed: 254, found: 3, new: 0, stopped: false },
    targets: [{ name: '192.168.1.23/24', label: 'eth0', attached: true, total: 254, probed: 254, found: 3 }],
  };
  const extra = (call: ApiCall) => (call.url === '/api/networks' ? ok(networks) : call.url === '/api/scan/progress' ? ok(progress) : undefined);

  it('lists the networks with their cost and devices found, checks a range beside its field, and saves the ranges and exclusions, axe clean', async () => {
    const server = program(stored(), undefined, extra);
    const { view } = await openPage(server);
    const section = await screen.findByRole('region', { name: 'Scan targets' });
    await waitFor(() => expect(section.textContent).toContain('192.168.1.23/24 (eth0)'));
    expect(section.textContent).toContain('254 addresses, at most 37 s per scan · 3 devices found in the last scan');
    expect(section.textContent).toContain('Wider than /16: left out of scans.');

    fireEvent.click(screen.getByRole('button', { name: 'Add range' }));
    const range = field('Range (CIDR, first-last or one address)');
    type(range, '127.0.0.0/24');
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    await waitFor(() => expect(errorOf(range)).toBe('Holds reserved addresses (127.0.0.0/8).'));
    expect(puts(server.calls)).toHaveLength(0);

    type(range, '10.20.0.0/22');
    type(field('Label'), 'Plant VLAN');
    fireEvent.click(screen.getAllByRole('switch')[0]); // leave eth0 out
    await waitFor(() => expect(section.textContent).toContain('1,022 addresses, at most 2 min 26 s per scan'));
    expect(section.querySelector('[data-slot="scan-total"]')?.textContent).toBe('In all: 1,022 addresses, at most 2 min 26 s per scan');
    await expectNoAxeViolations(view.container);
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    await waitFor(() => expect(puts(server.calls)).toHaveLength(1));
    expect(puts(server.calls)[0].scan).toEqual({ excluded_networks: ['192.168.1.23/24'], ranges: [{ range: '10.20.0.0/22', label: 'Plant VLAN', enabled: true }] });
  });

  it('shows the program\'s refusal of a range beside the field it names', async () => {
    const server = program(stored({ scan: { excluded_networks: [], ranges: [{ range: '10.20.0.0/22', label: '', enabled: true }] } }), () => ({
      status: 400,
      body: { code: 400, msg: 'scan.ranges[0].range: "10.20.0.0/22" brings the ranges to more than 262,144 addresses in all' },
    }), extra);
    await openPage(server);
    const range = await screen.findByLabelText('Range (CIDR, first-last or one address)');
    type(field('Label'), 'changed');
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    await waitFor(() => expect(errorOf(range as HTMLElement)).toContain('262,144'));
  });
});
