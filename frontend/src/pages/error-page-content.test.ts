import { describe, expect, it, vi } from 'vitest';
import type { TFunction } from 'i18next';
import { errorPageContent } from './error-page-content';

const t = ((key: string) => `t(${key})`) as unknown as TFunction;

describe('errorPageContent', () => {
  it.each([
    ['unauthorization', '401', 'unauthorized'],
    ['Unauthorization', '404', 'not_found'],
    ['404', '404', 'not_found'],
    [undefined, '404', 'not_found'],
  ])('%s -> %s', (errmsg, code, kind) => {
    const goHome = vi.fn();
    const content = errorPageContent(errmsg, t, goHome);
    expect(content).toMatchObject({
      errorCode: code,
      errorTitle: `t(error.${kind}_title)`,
      errorMessage: `t(error.${kind}_message)`,
      buttonText: 't(error.back_to_home)',
    });
    content.onButtonClick();
    expect(goHome).toHaveBeenCalledOnce();
  });
});
