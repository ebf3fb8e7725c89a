import { describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import {
  DropdownMenu,
  DropdownMenuContent,
  DropdownMenuItem,
  DropdownMenuLabel,
  DropdownMenuRadioGroup,
  DropdownMenuRadioItem,
  DropdownMenuSeparator,
  DropdownMenuTrigger,
} from './dropdown-menu';
import { Dialog, DialogContent, DialogTitle } from './dialog';

function Menu({ onItem = () => {}, onOpenChange }: { onItem?: () => void; onOpenChange?: (open: boolean) => void }) {
  const [value, setValue] = useState('a');
  return (
    <>
      <p data-testid="outside">outside</p>
      <DropdownMenu onOpenChange={onOpenChange}>
        <DropdownMenuTrigger>Open</DropdownMenuTrigger>
        <DropdownMenuContent>
          <DropdownMenuLabel>Pick</DropdownMenuLabel>
          <DropdownMenuSeparator />
          <DropdownMenuItem onClick={onItem}>Item</DropdownMenuItem>
          <DropdownMenuItem disabled onClick={onItem}>
            Disabled
          </DropdownMenuItem>
          <DropdownMenuRadioGroup value={value} onValueChange={setValue}>
            <DropdownMenuRadioItem value="a">A</DropdownMenuRadioItem>
            <DropdownMenuRadioItem value="b">B</DropdownMenuRadioItem>
          </DropdownMenuRadioGroup>
        </DropdownMenuContent>
      </DropdownMenu>
    </>
  );
}

const trigger = () => screen.getByRole('button', { name: 'Open' });
const isOpen = () => screen.queryByRole('menu') !== null;

describe('DropdownMenu', () => {
  it.each<[string, () => void, boolean]>([
    ['mouse press outside', () => fireEvent.mouseDown(screen.getByTestId('outside')), false],
    ['Escape anywhere', () => fireEvent.keyDown(document.body, { key: 'Escape' }), false],
    ['another key', () => fireEvent.keyDown(document.body, { key: 'a' }), true],
    ['mouse press inside the panel', () => fireEvent.mouseDown(screen.getByText('Pick')), true],
    ['click on an item', () => fireEvent.click(screen.getByRole('menuitem', { name: 'Item' })), false],
    ['click on a disabled item', () => fireEvent.click(screen.getByRole('menuitem', { name: 'Disabled' })), true],
    ['press and click on the trigger', () => (fireEvent.mouseDown(trigger()), fireEvent.click(trigger())), false],
  ])('%s -> open %s', (_name, action, stillOpen) => {
    render(<Menu />);
    fireEvent.click(trigger());
    expect(isOpen()).toBe(true);
    act(action);
    expect(isOpen()).toBe(stillOpen);
  });

  it('renders into the body with its roles and reports every change', () => {
    const onOpenChange = vi.fn();
    const { container } = render(<Menu onOpenChange={onOpenChange} />);
    expect(trigger().getAttribute('aria-expanded')).toBe('false');
    expect(trigger().getAttribute('aria-haspopup')).toBe('menu');
    fireEvent.click(trigger());
    const menu = screen.getByRole('menu');
    expect(container.contains(menu)).toBe(false);
    expect(menu.parentElement).toBe(document.body);
    expect(menu.dataset.slot).toBe('dropdown-menu-content');
    expect(trigger().getAttribute('aria-expanded')).toBe('true');
    expect(screen.getByRole('separator')).toBeTruthy();
    fireEvent.keyDown(document, { key: 'Escape' });
    expect(onOpenChange.mock.calls).toEqual([[true], [false]]);
  });

  it('keyboard: the first item takes the focus, arrows skip disabled items and wrap, Tab and Escape close back to the trigger', () => {
    render(<Menu />);
    const focused = () => (document.activeElement as HTMLElement | null)?.textContent;
    trigger().focus();
    fireEvent.click(trigger());
    expect(focused()).toBe('Item');
    const menu = screen.getByRole('menu');
    for (const [key, expected] of [['ArrowDown', 'A'], ['ArrowDown', 'B'], ['ArrowDown', 'Item'], ['ArrowUp', 'B'], ['Home', 'Item'], ['End', 'B']] as const) {
      fireEvent.keyDown(document.activeElement ?? menu, { key });
      expect(focused(), key).toBe(expected);
    }
    fireEvent.keyDown(document.activeElement!, { key: 'Tab' });
    expect(isOpen()).toBe(false);
    expect(document.activeElement).toBe(trigger());
    fireEvent.click(trigger());
    fireEvent.keyDown(document.activeElement!, { key: 'Escape' });
    expect(isOpen()).toBe(false);
    expect(document.activeElement).toBe(trigger());
  });

  it('Escape in a menu inside a dialog closes the menu only; the next Escape closes the dialog', () => {
    const onDialog = vi.fn();
    render(
      <Dialog open onOpenChange={onDialog}>
        <DialogContent aria-label="Box">
          <DialogTitle>Box</DialogTitle>
          <Menu />
        </DialogContent>
      </Dialog>,
    );
    fireEvent.click(trigger());
    fireEvent.keyDown(document.activeElement!, { key: 'Escape' });
    expect(isOpen()).toBe(false);
    expect(onDialog).not.toHaveBeenCalled();
    fireEvent.keyDown(document.activeElement!, { key: 'Escape' });
    expect(onDialog).toHaveBeenCalledWith(false);
  });

  it('radio items run their own handler, then the group change, then close', () => {
    render(<Menu />);
    fireEvent.click(trigger());
    expect(screen.getByRole('menuitemradio', { name: 'A' }).getAttribute('aria-checked')).toBe('true');
    fireEvent.click(screen.getByRole('menuitemradio', { name: 'B' }));
    expect(isOpen()).toBe(false);
    fireEvent.click(trigger());
    expect(screen.getByRole('menuitemradio', { name: 'B' }).getAttribute('aria-checked')).toBe('true');
    expect(screen.getByRole('menuitemradio', { name: 'A' }).getAttribute('aria-checked')).toBe('false');
  });

  it('asChild trigger: the child handler, then the trigger handler, then the toggle', () => {
    const order: string[] = [];
    render(
      <DropdownMenu onOpenChange={(o) => order.push(`toggle:${o}`)}>
        <DropdownMenuTrigger asChild onClick={() => order.push('trigger')}>
          <a href="#x" onClick={() => order.push('child')}>
            Lang
          </a>
        </DropdownMenuTrigger>
        <DropdownMenuContent />
      </DropdownMenu>,
    );
    const link = screen.getByText('Lang');
    expect(link.getAttribute('aria-haspopup')).toBe('menu');
    fireEvent.click(link);
    expect(order).toEqual(['child', 'trigger', 'toggle:true']);
  });

  it('places the panel from the trigger and panel boxes, clamped to the viewport', () => {
    vi.spyOn(window, 'innerWidth', 'get').mockReturnValue(1000);
    vi.spyOn(window, 'innerHeight', 'get').mockReturnValue(800);
    vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(function (this: HTMLElement) {
      return (this.getAttribute('role') === 'menu'
        ? { top: 0, left: 0, width: 200, height: 100 }
        : { top: 10, left: 960, width: 32, height: 32 }) as DOMRect;
    });
    render(<Menu />);
    fireEvent.click(trigger());
    const menu = screen.getByRole('menu');
    expect([menu.style.top, menu.style.left, menu.style.opacity]).toEqual(['48px', '792px', '']);
  });

  it.each([
    ['DropdownMenuTrigger', <DropdownMenuTrigger key="t" />],
    ['DropdownMenuItem', <DropdownMenuItem key="i" />],
    ['DropdownMenuContent', <DropdownMenuContent key="c" />],
  ])('%s outside a menu throws', (_name, element) => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(() => render(element)).toThrow('DropdownMenu.* used outside <DropdownMenu>');
  });
});
