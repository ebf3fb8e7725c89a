// Keyboard use of the card grid: each card is one Tab stop (its title), and
// the arrow keys move between the controls inside a card. A site of hundreds
// of cards with a dozen controls each is then walked card by card.
import type { KeyboardEvent } from 'react';

const CARD = '[data-slot="device-card"]';
const TITLE = '[data-slot="card-title"]';
const FOCUSABLE = 'a[href], button:not([disabled]), input:not([disabled]), select:not([disabled]), [tabindex]:not([tabindex="-1"])';

/** Keys a control keeps for itself: text fields, sliders and menus use the arrows. */
function ownsArrows(el: HTMLElement): boolean {
  if (el instanceof HTMLSelectElement || el instanceof HTMLTextAreaElement) return true;
  if (el instanceof HTMLInputElement) return el.type !== 'checkbox' && el.type !== 'radio' && el.type !== 'button';
  const role = el.getAttribute('role');
  return role === 'slider' || role === 'spinbutton' || role === 'combobox';
}

function focusTitle(card: Element | undefined): boolean {
  const title = card?.querySelector<HTMLElement>(TITLE);
  if (!title) return false;
  title.focus();
  return true;
}

/** The grid's key handler (one for all cards, on the grid itself). */
export function onCardGridKeyDown(e: KeyboardEvent<HTMLElement>): void {
  if (e.defaultPrevented || e.altKey || e.ctrlKey || e.metaKey) return;
  const target = e.target as HTMLElement;
  const card = target.closest(CARD);
  if (!card || !e.currentTarget.contains(card)) return;

  if (e.key === 'Tab') {
    // Cards in document order are in reading order: rows are placed top to bottom.
    const cards = [...e.currentTarget.querySelectorAll(CARD)];
    const at = cards.indexOf(card);
    const next = e.shiftKey ? cards[at - 1] : cards[at + 1];
    const onTitle = target.matches(TITLE);
    if (next && focusTitle(next)) e.preventDefault();
    else if (e.shiftKey && !onTitle && focusTitle(card)) e.preventDefault();
    else if (!e.shiftKey) {
      // Past the last card: on to whatever follows the card's own controls.
      const controls = [...card.querySelectorAll<HTMLElement>(FOCUSABLE)];
      controls.at(-1)?.focus();
    }
    return;
  }

  const step = e.key === 'ArrowRight' || e.key === 'ArrowDown' ? 1 : e.key === 'ArrowLeft' || e.key === 'ArrowUp' ? -1 : 0;
  const edge = e.key === 'Home' ? 'first' : e.key === 'End' ? 'last' : null;
  if ((step === 0 && !edge) || ownsArrows(target)) return;
  const controls = [...card.querySelectorAll<HTMLElement>(FOCUSABLE)];
  if (controls.length === 0) return;
  const at = controls.indexOf(target);
  const next = edge === 'first' ? 0 : edge === 'last' ? controls.length - 1 : (at + step + controls.length) % controls.length;
  e.preventDefault();
  controls[next].focus();
}
