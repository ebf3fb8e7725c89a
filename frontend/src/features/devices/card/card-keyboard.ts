// Keyboard use of the card grid: each card is one Tab stop (its title), and
// the arrow keys move between the controls inside a card. A site of hundreds
// of cards with a dozen controls each is then walked card by card.
import type { KeyboardEvent } from 'react';

const CARD = '[data-slot="device-card"]';
const TITLE = '[data-slot="card-title"]';
const FOCUSABLE = 'a[href], button:not([disabled]), input:not([disabled]), select:not([disabled]), [tabindex]:not([tabindex="-1"])';

/**
 * A slider sends a command when its value changes, so walking onto one with
 * the arrows must not move it: it takes the arrows only once engaged on
 * purpose (Enter or Space, or the pointer), until it loses focus.
 */
function isSlider(el: HTMLElement): el is HTMLInputElement {
  return el instanceof HTMLInputElement && el.type === 'range';
}

function engage(slider: HTMLInputElement): void {
  slider.dataset.engaged = 'true';
  slider.addEventListener('blur', () => delete slider.dataset.engaged, { once: true });
}

/** Marks a slider the pointer grabbed as engaged (the grid's pointerdown handler). */
export function onCardGridPointerDown(e: { target: EventTarget | null }): void {
  const target = e.target;
  if (target instanceof HTMLElement && isSlider(target) && target.dataset.engaged !== 'true') engage(target);
}

/** Keys a control keeps for itself: text fields, engaged sliders and menus use the arrows. */
function ownsArrows(el: HTMLElement): boolean {
  if (el instanceof HTMLSelectElement || el instanceof HTMLTextAreaElement) return true;
  if (isSlider(el)) return el.dataset.engaged === 'true';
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

  if (isSlider(target) && target.dataset.engaged !== 'true' && (e.key === 'Enter' || e.key === ' ')) {
    e.preventDefault();
    engage(target);
    return;
  }
  if (isSlider(target) && target.dataset.engaged === 'true' && e.key === 'Escape') {
    delete target.dataset.engaged;
    return;
  }

  const step = e.key === 'ArrowRight' || e.key === 'ArrowDown' ? 1 : e.key === 'ArrowLeft' || e.key === 'ArrowUp' ? -1 : 0;
  const edge = e.key === 'Home' ? 'first' : e.key === 'End' ? 'last' : null;
  if ((step === 0 && !edge) || ownsArrows(target)) {
    // PageUp and PageDown would move a slider that is not engaged.
    if (isSlider(target) && !ownsArrows(target) && (e.key === 'PageUp' || e.key === 'PageDown')) e.preventDefault();
    return;
  }
  const controls = [...card.querySelectorAll<HTMLElement>(FOCUSABLE)];
  if (controls.length === 0) return;
  const at = controls.indexOf(target);
  const next = edge === 'first' ? 0 : edge === 'last' ? controls.length - 1 : (at + step + controls.length) % controls.length;
  e.preventDefault();
  controls[next].focus();
}
