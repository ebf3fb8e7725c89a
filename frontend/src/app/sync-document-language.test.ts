import { describe, expect, it } from 'vitest';
import { documentLangFor } from './sync-document-language';

describe('documentLangFor', () => {
  it.each([
    ['en', 'en'],
    ['en-US', 'en'],
    ['en-GB', 'zh-CN'],
    ['zh-CN', 'zh-CN'],
    ['zh', 'zh-CN'],
    ['', 'zh-CN'],
  ])('%s -> %s', (code, expected) => {
    expect(documentLangFor(code)).toBe(expected);
  });
});
