import { describe, expect, it } from 'vitest';
import { normalizeLanguage } from './language-options';

describe('normalizeLanguage', () => {
  it.each([
    ['zh-CN', 'zh-CN'],
    ['en-US', 'en-US'],
    [undefined, 'zh'],
    ['', 'zh'],
    ['zh-TW', 'zh-TW'],
    ['zh-HK', 'zh-TW'],
    ['zh-Hant', 'zh'],
    ['zh', 'zh'],
    ['en-US-x-test', 'en-US'],
    ['en', 'zh'],
    ['fr', 'zh'],
  ])('%s -> %s', (code, expected) => {
    expect(normalizeLanguage(code)).toBe(expected);
  });
});
