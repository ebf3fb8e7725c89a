import {
  createContext,
  useCallback,
  useContext,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type ButtonHTMLAttributes,
  type HTMLAttributes,
  type KeyboardEvent as ReactKeyboardEvent,
  type MouseEvent,
  type ReactNode,
  type RefObject,
} from 'react';
import { createPortal } from 'react-dom';
import { cn } from '@/lib/utils';
import { placePanel, type MenuAlign, type MenuSide } from './placement';
import { isSingleElement, Slot } from './slot';
import { useControllableOpen } from './use-controllable-open';

interface MenuContextValue {
  open: boolean;
  setOpen: (open: boolean) => void;
  triggerRef: RefObject<HTMLElement | null>;
  contentRef: RefObject<HTMLDivElement | null>;
}

const MenuContext = createContext<MenuContextValue | null>(null);

function useMenu(): MenuContextValue {
  const ctx = useContext(MenuContext);
  if (!ctx) throw new Error('DropdownMenu.* used outside <DropdownMenu>');
  return ctx;
}

export interface DropdownMenuProps {
  open?: boolean;
  defaultOpen?: boolean;
  onOpenChange?: (open: boolean) => void;
  children?: ReactNode;
}

export function DropdownMenu({ open, defaultOpen = false, onOpenChange, children }: DropdownMenuProps) {
  const [isOpen, setOpen] = useControllableOpen(open, defaultOpen, onOpenChange);
  const triggerRef = useRef<HTMLElement | null>(null);
  const contentRef = useRef<HTMLDivElement | null>(null);

  // Document listeners exist only while the menu is open.
  useEffect(() => {
    if (!isOpen) return;
    const onPointerDown = (e: globalThis.MouseEvent) => {
      const target = e.target as Node | null;
      if (target && (contentRef.current?.contains(target) || triggerRef.current?.contains(target))) return;
      setOpen(false);
    };
    const onKeyDown = (e: KeyboardEvent) => {
      if (e.key === 'Escape') setOpen(false);
    };
    document.addEventListener('mousedown', onPointerDown);
    document.addEventListener('keydown', onKeyDown);
    return () => {
      document.removeEventListener('mousedown', onPointerDown);
      document.removeEventListener('keydown', onKeyDown);
    };
  }, [isOpen, setOpen]);

  const value = useMemo(() => ({ open: isOpen, setOpen, triggerRef, contentRef }), [isOpen, setOpen]);
  return <MenuContext.Provider value={value}>{children}</MenuContext.Provider>;
}

export interface DropdownMenuTriggerProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  asChild?: boolean;
}

export function DropdownMenuTrigger({ asChild = false, onClick, children, ...rest }: DropdownMenuTriggerProps) {
  const { open, setOpen, triggerRef } = useMenu();
  const handleClick = (e: MouseEvent<HTMLButtonElement>) => {
    onClick?.(e);
    setOpen(!open);
  };
  const setRef = (el: HTMLElement | null) => {
    triggerRef.current = el;
  };
  const common = { 'aria-haspopup': 'menu' as const, 'aria-expanded': open, ...rest };
  if (asChild && isSingleElement(children)) {
    // The child's own click handler runs first (Slot chains it before ours).
    return (
      <Slot {...common} onClick={handleClick as never} ref={setRef}>
        {children}
      </Slot>
    );
  }
  return (
    <button type="button" ref={setRef} onClick={handleClick} {...common}>
      {children}
    </button>
  );
}

export interface DropdownMenuContentProps extends HTMLAttributes<HTMLDivElement> {
  side?: MenuSide;
  align?: MenuAlign;
  sideOffset?: number;
}

/** The menu's enabled items, in order. */
function menuItems(panel: HTMLElement | null): HTMLElement[] {
  if (!panel) return [];
  return [...panel.querySelectorAll<HTMLElement>('[role="menuitem"], [role="menuitemradio"], [role="menuitemcheckbox"]')].filter((el) => !(el as HTMLButtonElement).disabled);
}

export function DropdownMenuContent({ side = 'bottom', align = 'start', sideOffset = 6, className, style, onKeyDown: onMenuKeyDown, children, ...rest }: DropdownMenuContentProps) {
  const { open, setOpen, triggerRef, contentRef } = useMenu();
  // Kept between openings; recomputed before paint on each opening.
  const [position, setPosition] = useState<{ top: number; left: number } | null>(null);

  useLayoutEffect(() => {
    if (!open) return;
    const trigger = triggerRef.current;
    const panel = contentRef.current;
    if (!trigger || !panel) return;
    const t = trigger.getBoundingClientRect();
    const p = panel.getBoundingClientRect();
    setPosition(
      placePanel(
        { top: t.top, left: t.left, width: t.width, height: t.height },
        { width: p.width, height: p.height },
        side,
        align,
        sideOffset,
        { width: window.innerWidth, height: window.innerHeight },
      ),
    );
  }, [open, side, align, sideOffset, triggerRef, contentRef]);

  // Keyboard use: the first item takes the focus on opening, the arrow keys
  // (and Home, End) move between items, and the focus goes back to the
  // trigger when the menu closes from inside; Tab closes it there too, so the
  // page's tab order goes on from the trigger.
  useEffect(() => {
    if (!open) return;
    const panel = contentRef.current;
    menuItems(panel)[0]?.focus({ preventScroll: true });
    const trigger = triggerRef.current;
    return () => {
      const active = document.activeElement;
      if (!active || active === document.body || panel?.contains(active)) trigger?.focus({ preventScroll: true });
    };
  }, [open, contentRef, triggerRef]);
  const onKeyDown = (e: ReactKeyboardEvent<HTMLDivElement>) => {
    onMenuKeyDown?.(e);
    if (e.defaultPrevented) return;
    // Escape closes this menu only, not a dialog it sits in.
    if (e.key === 'Escape') {
      e.preventDefault();
      setOpen(false);
      return;
    }
    if (e.key === 'Tab') {
      e.preventDefault();
      setOpen(false);
      return;
    }
    const items = menuItems(contentRef.current);
    if (items.length === 0) return;
    const at = items.indexOf(document.activeElement as HTMLElement);
    const next =
      e.key === 'ArrowDown' ? (at + 1) % items.length
      : e.key === 'ArrowUp' ? (at - 1 + items.length) % items.length
      : e.key === 'Home' ? 0
      : e.key === 'End' ? items.length - 1
      : -1;
    if (next < 0) return;
    e.preventDefault();
    items[next].focus();
  };

  if (!open) return null;
  return createPortal(
    <div
      ref={contentRef}
      role="menu"
      onKeyDown={onKeyDown}
      data-slot="dropdown-menu-content"
      data-side={side}
      data-align={align}
      className={cn(
        'fixed z-50 min-w-40 rounded-medium border border-surface-3 bg-surface-1 p-1 text-white shadow-default animate-menu-in',
        className,
      )}
      // Until placed, sit invisibly in the corner so the panel never flashes in the wrong place.
      style={{ top: position?.top ?? 0, left: position?.left ?? 0, opacity: position ? undefined : 0, ...style }}
      {...rest}
    >
      {children}
    </div>,
    document.body,
  );
}

const itemBase =
  'relative flex w-full cursor-pointer items-center gap-2 rounded-extra-small px-2 py-1.5 text-left text-white outline-none transition-colors duration-150 ' +
  'hover-fine:bg-primary-10 hover-fine:text-secondary focus-visible:bg-primary-10 focus-visible:text-secondary ' +
  'disabled:cursor-not-allowed disabled:opacity-50';

export interface DropdownMenuItemProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  variant?: 'default' | 'destructive';
  inset?: boolean;
}

export function DropdownMenuItem({ variant = 'default', inset = false, disabled, onClick, className, children, ...rest }: DropdownMenuItemProps) {
  const { setOpen } = useMenu();
  return (
    <button
      type="button"
      role="menuitem"
      disabled={disabled}
      data-variant={variant}
      className={cn(
        itemBase,
        inset && 'pl-7',
        variant === 'destructive' &&
          'text-danger hover-fine:bg-danger-10 hover-fine:text-danger focus-visible:bg-danger-10 focus-visible:text-danger',
        className,
      )}
      onClick={(e) => {
        if (disabled) return;
        onClick?.(e);
        setOpen(false);
      }}
      {...rest}
    >
      {children}
    </button>
  );
}

interface RadioGroupContextValue {
  value?: string;
  onValueChange?: (value: string) => void;
}

const RadioGroupContext = createContext<RadioGroupContextValue>({});

export interface DropdownMenuRadioGroupProps extends Omit<HTMLAttributes<HTMLDivElement>, 'onChange'> {
  value?: string;
  onValueChange?: (value: string) => void;
}

export function DropdownMenuRadioGroup({ value, onValueChange, children, ...rest }: DropdownMenuRadioGroupProps) {
  useMenu();
  const ctx = useMemo(() => ({ value, onValueChange }), [value, onValueChange]);
  return (
    <RadioGroupContext.Provider value={ctx}>
      <div role="radiogroup" {...rest}>
        {children}
      </div>
    </RadioGroupContext.Provider>
  );
}

export interface DropdownMenuRadioItemProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  value: string;
}

export function DropdownMenuRadioItem({ value, disabled, onClick, className, children, ...rest }: DropdownMenuRadioItemProps) {
  const { setOpen } = useMenu();
  const group = useContext(RadioGroupContext);
  const checked = group.value === value;
  return (
    <button
      type="button"
      role="menuitemradio"
      aria-checked={checked}
      disabled={disabled}
      data-state={checked ? 'checked' : 'unchecked'}
      className={cn(itemBase, 'pl-7', className)}
      onClick={(e) => {
        if (disabled) return;
        onClick?.(e);
        group.onValueChange?.(value);
        setOpen(false);
      }}
      {...rest}
    >
      <span aria-hidden="true" className="pointer-events-none absolute left-2 flex size-4 items-center justify-center">
        {checked && <span className="size-2 rounded-full bg-primary" />}
      </span>
      {children}
    </button>
  );
}

export interface DropdownMenuLabelProps extends HTMLAttributes<HTMLDivElement> {
  inset?: boolean;
}

export function DropdownMenuLabel({ inset = false, className, ...rest }: DropdownMenuLabelProps) {
  useMenu();
  return <div className={cn('px-2 py-1.5 text-label-sm', inset && 'pl-7', className)} {...rest} />;
}

export function DropdownMenuSeparator({ className, ...rest }: HTMLAttributes<HTMLDivElement>) {
  useMenu();
  // Negative side margins let the line reach the panel's edges across its padding.
  return <div role="separator" className={cn('-mx-1 my-1 h-px bg-surface-2', className)} {...rest} />;
}

/** Closes the menu from custom content (an escape hatch for composite items). */
export function useDropdownMenuClose(): () => void {
  const { setOpen } = useMenu();
  return useCallback(() => setOpen(false), [setOpen]);
}
