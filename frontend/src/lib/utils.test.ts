import { describe, expect, it } from 'vitest';
import { cn } from './utils';

describe('cn', () => {
  it.each([
    [['pl-7 px-0'], 'px-0'], // a later shorthand removes the longhand
    [['px-2 pl-7'], 'px-2 pl-7'], // an earlier shorthand does not
    [['h-8', 'h-11'], 'h-11'],
    [['text-body-sm', 'text-white'], 'text-white'], // type classes count as text colours
    [['text-white', 'text-h1'], 'text-h1'],
    [['text-h2', 'text-label-sm'], 'text-label-sm'],
    [['text-base text-white'], 'text-base text-white'], // text-base is merged as a font size
    [['text-[13px]', 'text-base'], 'text-base'],
    [['hover-fine:bg-surface-1', 'hover-fine:bg-primary-10', 'bg-base'], 'hover-fine:bg-primary-10 bg-base'],
    [['rounded-small', 'rounded-big'], 'rounded-big'],
    [['shadow-default', 'shadow-glow-soft'], 'shadow-glow-soft'],
    [['gap-2', 'gap-s'], 'gap-s'],
    [['my-widget', 'my-widget', 'p-1'], 'my-widget p-1'], // unknown classes stay, repeats collapse
    [['a', ['b', ['c']], { d: true, e: false }, null, undefined, false, 0, ''], 'a b c d'],
  ])('%j -> %s', (args, expected) => {
    expect(cn(...(args as Parameters<typeof cn>))).toBe(expected);
  });
});
