import { clsx, type ClassValue } from 'clsx';
import { extendTailwindMerge } from 'tailwind-merge';

// The merger has to know this theme's own utility names, otherwise two of them
// that set the same property would both survive (or, worse, a type class would
// not be replaced by a later text colour).
const twMerge = extendTailwindMerge({
  extend: {
    theme: {
      radius: ['extra-small', 'small', 'medium', 'big'],
      shadow: ['default', 'glow-soft', 'glow-strong'],
      spacing: ['xs', 's'],
    },
    classGroups: {
      // The type classes also set a colour; a later colour (a menu item's
      // white, say) must replace them so the item keeps the surrounding size.
      'text-color': [{ text: ['h1', 'h2', 'body-sm', 'label-sm'] }],
      // In this theme text-base is the base *colour*, but it is merged as a
      // font size so it can sit beside a text colour.
      'font-size': [{ text: ['base'] }],
    },
  },
});

export function cn(...inputs: ClassValue[]): string {
  // The merger leaves repeats of classes it does not know; collapse them too.
  return [...new Set(twMerge(clsx(inputs)).split(' '))].join(' ');
}
