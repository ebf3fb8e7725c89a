// The Settings page's device passwords against a scripted program that keeps
// them as the real one does (a text sets, null removes, left out keeps) and
// answers only whether one is set: what a save sends for keep, replace and
// remove, passwords that never come back into the page, the program's 400
// beside the field it names, and both languages.
import { fireEvent, screen, waitFor, within } from '@testing-library/react';
import axe from 'axe-core';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { DeviceAuth, Settings } from '@/api/settings';
import { makeDevice, renderInApp, scriptApi, useEnglish, type ApiCall } from '@/features/devices/__tests__/helpers';
import i18n from '@/i18n';
import SettingsPage from '@/pages/settings/SettingsPage';
import { checkDraft, draftOf, shownField } from '../settings-form';

beforeEach(useEnglish);
afterEach(() => vi.unstubAllGlobals());

const SECRET = 'hunter2-site';

function stored(auth: DeviceAuth | null = { user: 'admin', password_set: true, overrides: [{ device_id: 'dev1', user: 'tech', password_set: true }] }): Settings {
  return {
    version: 7,
    site: { name: 'Head office' },
    alerts: { offline_after_s: 300, notify_online: true, notify_discovered: false, notify_address_changed: false, notify_update_available: false, quiet: false, muted: [] },
    channels: [],
    scan: { excluded_networks: [], ranges: [] },
    ...(auth ? { device_auth: auth } : {}),
  };
}

const named = (id: string, name: string) => makeDevice({ id, tamrix_setting: { sys: { device: { name } } } });
const ok = (data: unknown) => ({ body: { code: 200, data } });

type Refusal = { status: number; body: unknown } | undefined;

/** A program keeping device passwords; `refuse` may answer a PUT instead. */
function program(initial: Settings, refuse?: (body: Record<string, any>) => Refusal, leak = false) {
  let settings = initial;
  const passwords = new Map<string, string>();
  const calls: ApiCall[] = scriptApi((call) => {
    const path = call.url.split('?')[0];
    // A program that wrongly sent values back: the page must not hold them.
    const answer = () => (leak && settings.device_auth ? { ...settings, device_auth: { ...settings.device_auth, password: SECRET, overrides: settings.device_auth.overrides.map((o) => ({ ...o, password: SECRET })) } } : settings);
    if (path === '/api/settings' && call.method === 'GET') return ok(answer());
    if (path === '/api/settings' && call.method === 'PUT') {
      const body = call.body as Record<string, any>;
      const refused = refuse?.(body);
      if (refused) return refused;
      const apply = (key: string, sent: Record<string, unknown>, wasSet: boolean) => {
        if (!('password' in sent)) return wasSet;
        if (sent.password === null) return passwords.delete(key), false;
        passwords.set(key, String(sent.password));
        return true;
      };
      const before = settings.device_auth!;
      const a = body.device_auth as Record<string, any> | undefined;
      settings = {
        ...(body as Settings),
        version: settings.version + 1,
        device_auth: a
          ? {
              user: a.user,
              password_set: apply('site', a, before.password_set),
              overrides: (a.overrides as Record<string, any>[]).map((o) => ({
                device_id: o.device_id,
                user: o.user,
                password_set: apply(o.device_id, o, before.overrides.find((x) => x.device_id === o.device_id)?.password_set ?? false),
              })),
            }
          : before,
      };
      return ok(answer());
    }
    if (path === '/api/alerts/deliveries') return ok([]);
    if (path === '/api/devices') return ok([named('dev1', 'Boiler'), named('dev2', 'Porch light'), named('dev3', 'Hall dimmer')]);
    return { status: 404, body: { code: 404, msg: `route ${path} not found` } };
  });
  return { calls, passwords, get settings() { return settings; } };
}

function openPage() {
  return renderInApp(<SettingsPage />);
}

const section = () => document.querySelector('[data-slot="settings-device-auth"]') as HTMLElement;
const site = () => document.querySelector('[data-slot="device-auth-site"]') as HTMLElement;
const override = (id: string) => document.querySelector(`[data-slot="device-override"][data-device-id="${id}"]`) as HTMLElement;
const puts = (calls: ApiCall[]) => calls.filter((c) => c.method === 'PUT').map((c) => c.body as Record<string, any>);
const type = (el: HTMLElement, value: string) => fireEvent.change(el, { target: { value } });
const save = () => fireEvent.click(screen.getByRole('button', { name: 'Save' }));
const errorOf = (el: HTMLElement) => {
  const id = el.getAttribute('aria-describedby')?.split(' ').find((x) => x.endsWith('-error'));
  return id ? document.getElementById(id)?.textContent : undefined;
};

async function ready() {
  await screen.findByRole('heading', { level: 2, name: 'Device passwords' });
  // The device picker knows the inventory.
  await waitFor(() => expect(within(section()).getByLabelText('Device').querySelectorAll('option').length).toBeGreaterThan(1));
}

describe('Device passwords: the form model', () => {
  const base = draftOf(stored());
  it.each<[string, (d: ReturnType<typeof draftOf>) => void, Record<string, string>]>([
    ['as stored', () => {}, {}],
    ['an empty site user', (d) => (d.deviceAuth!.user = ' '), { 'device_auth.user': 'required' }],
    ['a user with a colon', (d) => (d.deviceAuth!.overrides[0].user = 'a:b'), { 'device_auth.overrides[0].user': 'device_user_chars' }],
    ['a user over 64 characters', (d) => (d.deviceAuth!.user = 'u'.repeat(65)), { 'device_auth.user': 'too_long' }],
    ['a replacement left empty', (d) => (d.deviceAuth!.passwordMode = 'replace'), { 'device_auth.password': 'password_empty' }],
    ['a password over 256 characters', (d) => Object.assign(d.deviceAuth!, { passwordMode: 'replace', password: 'p'.repeat(257) }), { 'device_auth.password': 'too_long' }],
    ['a password with a line break', (d) => Object.assign(d.deviceAuth!.overrides[0], { passwordMode: 'replace', password: 'a\nb' }), { 'device_auth.overrides[0].password': 'password_chars' }],
    ['a removal needs no text', (d) => (d.deviceAuth!.passwordMode = 'clear'), {}],
  ])('%s', (_name, change, expected) => {
    const draft = structuredClone(base);
    change(draft);
    const keys = Object.fromEntries(Object.entries(checkDraft(draft, base)).map(([path, e]) => [path, 'key' in e ? e.key : e.text]));
    expect(keys).toEqual(expected);
  });

  it.each([
    ['device_auth.user', 'device_auth.user'],
    ['device_auth.password', 'device_auth.password'],
    ['device_auth.overrides[0].password', 'device_auth.overrides[0].password'],
    ['device_auth.overrides[0].device_id', 'device_auth.overrides[0].user'],
    ['device_auth.overrides[3].user', ''],
    ['device_auth.overrides', ''],
  ])('the refusal of %s is shown at %s', (path, shown) => expect(shownField(path, draftOf(stored()))).toBe(shown));
});

describe('Device passwords on the Settings page', () => {
  it('shows set / not set and never a value, even from a program that sends one; an untouched save keeps every password', async () => {
    const server = program(stored(), undefined, true);
    const view = openPage();
    await ready();
    expect(within(site()).getByText('Set')).toBeTruthy();
    expect(within(override('dev1')).getByText('Boiler')).toBeTruthy();
    expect(view.container.innerHTML).not.toContain(SECRET);
    expect(document.querySelectorAll('input[type="password"]')).toHaveLength(0);

    fireEvent.change(screen.getByLabelText('Site name'), { target: { value: 'Annex' } });
    save();
    await screen.findByText('Settings saved.');
    const [sent] = puts(server.calls);
    expect(sent.device_auth).toEqual({ user: 'admin', overrides: [{ device_id: 'dev1', user: 'tech' }] });
    expect(JSON.stringify(sent)).not.toContain(SECRET);
    expect(view.container.innerHTML).not.toContain(SECRET);
  });

  it('sends a typed password, null for a removed one, and leaves kept ones out; adds and removes overrides', async () => {
    const server = program(stored({ user: 'admin', password_set: false, overrides: [{ device_id: 'dev1', user: 'tech', password_set: true }, { device_id: 'dev2', user: 'admin', password_set: false }] }));
    openPage();
    await ready();
    // The site password: set.
    fireEvent.click(within(site()).getByRole('button', { name: 'Set password' }));
    type(within(site()).getByLabelText('Site device password'), 'site-pass');
    type(within(site()).getByLabelText('Site user name'), 'installer');
    // The first device's password: removed; the second device: no longer its own.
    fireEvent.click(within(override('dev1')).getByRole('button', { name: 'Remove password' }));
    expect(within(override('dev1')).getByText('Removed when you save.')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Remove the password of Porch light' }));
    // A third device gets its own, with the site's user name as a start.
    type(within(section()).getByLabelText('Device'), 'dev3');
    fireEvent.click(within(section()).getByRole('button', { name: 'Add device' }));
    await waitFor(() => expect(document.activeElement).toBe(within(override('dev3')).getByLabelText('Password of Hall dimmer')));
    expect((within(override('dev3')).getByLabelText('User name') as HTMLInputElement).value).toBe('installer');
    type(within(override('dev3')).getByLabelText('Password of Hall dimmer'), 'dimmer-pass');
    // A device chosen once is not offered again.
    expect([...(within(section()).getByLabelText('Device') as HTMLSelectElement).options].map((o) => o.value)).toEqual(['', 'dev2']);
    save();
    await screen.findByText('Settings saved.');

    expect(puts(server.calls)[0].device_auth).toEqual({
      user: 'installer',
      password: 'site-pass',
      overrides: [
        { device_id: 'dev1', user: 'tech', password: null },
        { device_id: 'dev3', user: 'installer', password: 'dimmer-pass' },
      ],
    });
    expect(Object.fromEntries(server.passwords)).toEqual({ site: 'site-pass', dev3: 'dimmer-pass' });
    // The saved state reads back as set / not set, the typed values gone from the page.
    await waitFor(() => expect(within(site()).getByText('Set')).toBeTruthy());
    expect(within(override('dev1')).getByText('Not set')).toBeTruthy();
    expect(within(override('dev3')).getByText('Set')).toBeTruthy();
    expect(document.body.innerHTML).not.toMatch(/site-pass|dimmer-pass/);
    expect(document.querySelectorAll('input[type="password"]')).toHaveLength(0);
  });

  it('checks before sending: an empty replacement is marked beside its field and nothing is saved', async () => {
    const server = program(stored());
    openPage();
    await ready();
    fireEvent.click(within(override('dev1')).getByRole('button', { name: 'Replace' }));
    save();
    const input = within(override('dev1')).getByLabelText('Password of Boiler');
    await waitFor(() => expect(errorOf(input)).toBe('Enter the new password, or keep the stored one.'));
    await waitFor(() => expect(document.activeElement).toBe(input));
    expect(puts(server.calls)).toEqual([]);
    // Kept again, nothing is in error and nothing is to be saved.
    fireEvent.click(within(override('dev1')).getByRole('button', { name: 'Keep the stored one' }));
    expect(within(override('dev1')).queryByLabelText('Password of Boiler')).toBeNull();
  });

  it.each([
    ['device_auth.overrides[0].password: must not hold control characters', (): HTMLElement => within(override('dev1')).getByLabelText('Password of Boiler')],
    ['device_auth.user: must not be empty', (): HTMLElement => within(site()).getByLabelText('Site user name')],
    ['device_auth.overrides[0].device_id: no such device', (): HTMLElement => within(override('dev1')).getByLabelText('User name')],
  ])('shows the program’s 400 “%s” beside the field it names, never the password', async (msg, target) => {
    const server = program(stored(), () => ({ status: 400, body: { code: 400, msg } }));
    openPage();
    await ready();
    fireEvent.click(within(override('dev1')).getByRole('button', { name: 'Replace' }));
    type(within(override('dev1')).getByLabelText('Password of Boiler'), 'typed-pass');
    save();
    await waitFor(() => expect(errorOf(target())).toBe(msg));
    await waitFor(() => expect(document.activeElement).toBe(target()));
    expect(puts(server.calls)).toHaveLength(1);
    expect(document.querySelector('[data-slot="field-error"]')?.textContent).not.toContain('typed-pass');
  });

  it('is left out for a program that keeps no device passwords', async () => {
    const server = program(stored(null));
    openPage();
    await screen.findByRole('heading', { level: 2, name: 'Channels' });
    expect(section()).toBeNull();
    fireEvent.change(screen.getByLabelText('Site name'), { target: { value: 'Annex' } });
    save();
    await screen.findByText('Settings saved.');
    expect('device_auth' in puts(server.calls)[0]).toBe(false);
  });

  it.each(['en-US', 'zh-CN'])('is free of axe findings in %s, with a password being typed and an error shown', async (lang) => {
    await i18n.changeLanguage(lang);
    program(stored(), () => ({ status: 400, body: { code: 400, msg: 'device_auth.user: must not hold control characters' } }));
    const view = openPage();
    await screen.findByRole('heading', { level: 2, name: i18n.t('settings.device_auth.title') });
    fireEvent.click(within(site()).getByRole('button', { name: i18n.t('settings.device_auth.replace') }));
    fireEvent.click(screen.getByRole('button', { name: i18n.t('common.save') }));
    await waitFor(() => expect(section().querySelectorAll('[data-slot="field-error"]').length).toBeGreaterThan(0));
    const result = await axe.run(view.container, { rules: { 'color-contrast': { enabled: false } }, resultTypes: ['violations'] });
    expect(result.violations.map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`)).toEqual([]);
    // Every control of the section is one the keyboard reaches.
    for (const el of section().querySelectorAll('button, input, select')) expect((el as HTMLElement).tabIndex).toBeGreaterThanOrEqual(0);
  });
});
