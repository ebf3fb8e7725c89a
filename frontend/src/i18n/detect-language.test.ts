import { describe, expect, it } from 'vitest';
import { canonicalTag, detectLanguage } from './detect-language';

describe('detectLanguage', () => {
  it.each([
    // [candidates (remembered first, then the browser's), expected]
    [['en-GB', 'zh-CN'], 'zh-CN'], // an exact match later beats a partial one earlier
    [['en'], 'en-US'],
    [['ja'], 'en-US'],
    [['zh-TW'], 'zh-CN'],
    [['zh-CN', 'en-US', 'en'], 'zh-CN'], // remembered Chinese in an English browser
    [['en-US', 'zh-CN'], 'en-US'],
    [['fr', 'zh-TW'], 'zh-CN'], // an unsupported remembered code is passed over
    [['fr', 'de'], 'en-US'],
    [['en', 'zh-cn'], 'zh-CN'], // canonical letter case counts as a match
    [['EN-us'], 'en-US'],
    [['en-AU', 'zh'], 'en-US'], // first primary-language match decides
    [['zh-Hant-HK', 'en-GB'], 'zh-CN'],
    [['', 'zh'], 'zh-CN'],
    [[], 'en-US'],
  ])('%j -> %s', (candidates, expected) => {
    expect(detectLanguage(candidates)).toBe(expected);
  });
});

describe('canonicalTag', () => {
  it.each([
    ['zh-cn', 'zh-CN'],
    ['ZH-hant-hk', 'zh-Hant-HK'],
    ['en', 'en'],
    ['es-419', 'es-419'],
  ])('%s -> %s', (tag, expected) => {
    expect(canonicalTag(tag)).toBe(expected);
  });
});
