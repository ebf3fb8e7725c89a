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

  // English has a singular form (key_one) where a count can be 1; Chinese
  // has one form for every count.
  it('holds 552 keys, all in English and all but the cloud tab and the English singulars in Chinese, with the same placeholders', () => {
    expect(Object.keys(en)).toHaveLength(552);
    expect(Object.keys(en).filter((k) => !(k in zh) && !(k.endsWith('_one') && k.slice(0, -4) in zh))).toEqual(['devices.tabs.tamrix_cloud']);
    expect(Object.keys(zh).filter((k) => !(k in en))).toEqual([]);
    for (const key of Object.keys(zh)) expect(placeholders(zh[key]), key).toEqual(placeholders(en[key]));
    for (const key of Object.keys(en).filter((k) => k.endsWith('_one'))) expect(placeholders(en[key]), key).toEqual(placeholders(en[key.slice(0, -4)]));
    for (const [key, text] of Object.entries({ ...en, ...zh })) expect(text.trim(), key).not.toBe('');
  });

  it('says one device in the singular and more in the plural, in English', async () => {
    const { default: i18n } = await import('@/i18n');
    const t = i18n.getFixedT('en-US');
    expect([1, 2, 0].map((count) => t('retire.retired_done', { count }))).toEqual(['Retired 1 device.', 'Retired 2 devices.', 'Retired 0 devices.']);
    const zhT = i18n.getFixedT('zh-CN');
    expect(zhT('retire.retired_done', { count: 1 })).toBe(zhT('retire.retired_done', { count: 2 }).replace('2', '1'));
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
