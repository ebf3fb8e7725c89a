import { afterEach, describe, expect, it, vi } from 'vitest';
import enUS from './en-US';
import zhCN from './zh-CN';
import { LANGUAGE_STORAGE_KEY } from './storage';

/** Loads a fresh translation layer as the page would, with the given browser languages. */
async function startI18n(languages: string[]) {
  vi.resetModules();
  vi.spyOn(navigator, 'languages', 'get').mockReturnValue(languages);
  vi.spyOn(navigator, 'language', 'get').mockReturnValue(languages[0] ?? '');
  return (await import('./index')).default;
}

function flatten(obj: object, prefix = ''): Record<string, string> {
  const out: Record<string, string> = {};
  for (const [k, v] of Object.entries(obj)) {
    if (typeof v === 'string') out[prefix + k] = v;
    else Object.assign(out, flatten(v, `${prefix}${k}.`));
  }
  return out;
}

afterEach(() => {
  localStorage.clear();
});

describe('catalogue', () => {
  const en = flatten(enUS);
  const zh = flatten(zhCN);
  const placeholders = (s: string) => (s.match(/\{\{\w+\}\}/g) ?? []).sort();

  it('holds 285 keys, all in English and all but the cloud tab in Chinese, with the same placeholders', () => {
    expect(Object.keys(en)).toHaveLength(285);
    expect(Object.keys(en).filter((k) => !(k in zh))).toEqual(['devices.tabs.tamrix_cloud']);
    expect(Object.keys(zh).filter((k) => !(k in en))).toEqual([]);
    for (const key of Object.keys(zh)) expect(placeholders(zh[key]), key).toEqual(placeholders(en[key]));
    for (const [key, text] of Object.entries({ ...en, ...zh })) expect(text.trim(), key).not.toBe('');
  });
});

describe('start-up language and lookups', () => {
  it('picks Chinese for en-GB then zh-CN and remembers it', async () => {
    const i18n = await startI18n(['en-GB', 'zh-CN']);
    expect(i18n.language).toBe('zh-CN');
    expect(i18n.resolvedLanguage).toBe('zh-CN');
    expect(localStorage.getItem(LANGUAGE_STORAGE_KEY)).toBe('zh-CN');
  });

  it('starts in the remembered language, and a change is remembered', async () => {
    localStorage.setItem(LANGUAGE_STORAGE_KEY, 'zh-CN');
    const i18n = await startI18n(['en-US']);
    expect(i18n.language).toBe('zh-CN');
    await i18n.changeLanguage('en-US');
    expect(localStorage.getItem(LANGUAGE_STORAGE_KEY)).toBe('en-US');
  });

  it('replaces a remembered code it does not speak', async () => {
    localStorage.setItem(LANGUAGE_STORAGE_KEY, 'fr');
    const i18n = await startI18n(['ja']);
    expect(i18n.language).toBe('en-US');
    expect(localStorage.getItem(LANGUAGE_STORAGE_KEY)).toBe('en-US');
  });

  it('decides from the browser alone when storage refuses writes', async () => {
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('quota');
    });
    const i18n = await startI18n(['zh-TW']);
    expect(i18n.language).toBe('zh-CN');
  });

  it.each([
    ['en-US', 'devices.table.gen_value', { value: 2 }, 'Gen 2'],
    ['zh-CN', 'devices.table.gen_value', { value: 2 }, '第 2 代'],
    ['zh-CN', 'devices.tabs.tamrix_cloud', {}, 'Tamrix Cloud'], // falls back to English
    ['zh-CN', 'devices.modal.input_type.dimmer', {}, 'devices.modal.input_type.dimmer'], // no text anywhere: the key
    ['en-US', 'topbar.nothing', { defaultValue: 'Language' }, 'Language'],
    ['en-US', 'devices.modal.channel', { value: '<b>&' }, 'Channel <b>&'], // no escaping
  ])('%s %s -> %s', async (lng, key, values, expected) => {
    const i18n = await startI18n([lng]);
    expect(i18n.t(key, values)).toBe(expected);
  });
});
