import { createContext, useContext, useEffect, useMemo, useRef, useState, type HTMLAttributes, type KeyboardEvent as ReactKeyboardEvent, type MouseEvent, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import { X } from 'lucide-react';
import { cn } from '@/lib/utils';
import { useControllableOpen } from './use-controllable-open';

interface DialogContextValue {
  open: boolean;
  setOpen: (open: boolean) => void;
}

const DialogContext = createContext<DialogContextValue | null>(null);

function useDialog(): DialogContextValue {
  const ctx = useContext(DialogContext);
  if (!ctx) throw new Error('Dialog.* used outside <Dialog>');
  return ctx;
}

export interface DialogProps {
  open?: boolean;
  defaultOpen?: boolean;
  onOpenChange?: (open: boolean) => void;
  children?: ReactNode;
}

export function Dialog({ open, defaultOpen = false, onOpenChange, children }: DialogProps) {
  const [isOpen, setOpen] = useControllableOpen(open, defaultOpen, onOpenChange);

  // While open: Escape closes from anywhere (unless a menu inside took it for
  // itself), and the page behind must not scroll.
  useEffect(() => {
    if (!isOpen) return;
    const onKeyDown = (e: KeyboardEvent) => {
      if (e.key === 'Escape' && !e.defaultPrevented) setOpen(false);
    };
    document.addEventListener('keydown', onKeyDown);
    document.body.classList.add('modal-open');
    return () => {
      document.removeEventListener('keydown', onKeyDown);
      document.body.classList.remove('modal-open');
    };
  }, [isOpen, setOpen]);

  const value = useMemo(() => ({ open: isOpen, setOpen }), [isOpen, setOpen]);
  return <DialogContext.Provider value={value}>{children}</DialogContext.Provider>;
}

export type DialogVariant = 'modal' | 'dialog' | 'fullScreen';

const variantClasses: Record<DialogVariant, string> = {
  // On phones the modal becomes a bottom sheet.
  modal:
    'w-[720px] max-w-[95vw] max-h-[85vh] pt-6 pb-6 px-[9px] ' +
    'max-md:fixed max-md:inset-x-0 max-md:bottom-0 max-md:w-full max-md:max-w-full max-md:max-h-[calc(100vh-16px)] ' +
    'max-md:rounded-b-none max-md:animate-sheet-in',
  dialog: 'w-[calc(100%-32px)] min-w-[168px] max-w-[540px] max-h-[85vh] p-6',
  fullScreen: 'w-[calc(100vw-48px)] h-[calc(100vh-48px)] py-4 px-[5px]',
};

export function DialogOverlay({ className, children, onClick, ...rest }: HTMLAttributes<HTMLDivElement>) {
  const { setOpen } = useDialog();
  return (
    <div
      data-slot="dialog-overlay"
      className={cn('fixed inset-0 z-50 flex items-center justify-center bg-overlay animate-fade-in', className)}
      onClick={(e: MouseEvent<HTMLDivElement>) => {
        onClick?.(e);
        // Only a click on the backdrop itself closes, not one that started in the box.
        if (e.target === e.currentTarget) setOpen(false);
      }}
      {...rest}
    >
      {children}
    </div>
  );
}

const FOCUSABLE =
  'a[href], button:not([disabled]), input:not([disabled]):not([type="hidden"]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

function focusableIn(root: HTMLElement): HTMLElement[] {
  // Hidden controls (the close button on phones) take no focus.
  return [...root.querySelectorAll<HTMLElement>(FOCUSABLE)].filter((el) => (typeof el.checkVisibility === 'function' ? el.checkVisibility() : true));
}

/**
 * Keyboard focus for an open dialog: moves inside when it opens (to the
 * element marked data-autofocus, else the dialog itself), cycles with Tab and
 * Shift+Tab without leaving, and goes back to where it was when the dialog
 * closes (the card or button that opened it).
 */
function useFocusTrap() {
  const box = useRef<HTMLDivElement>(null);
  // Read while rendering, before a child that asks for focus takes it.
  const [opener] = useState(() => (document.activeElement instanceof HTMLElement ? document.activeElement : null));
  useEffect(() => {
    const el = box.current;
    if (!el) return;
    if (!el.contains(document.activeElement)) (el.querySelector<HTMLElement>('[data-autofocus]') ?? el).focus({ preventScroll: true });
    return () => {
      if (opener && opener.isConnected && opener !== document.body) opener.focus({ preventScroll: true });
    };
  }, [opener]);
  const onKeyDown = (e: ReactKeyboardEvent<HTMLDivElement>) => {
    if (e.key !== 'Tab' || !box.current) return;
    const items = focusableIn(box.current);
    if (items.length === 0) {
      e.preventDefault();
      return;
    }
    const first = items[0];
    const last = items[items.length - 1];
    const active = document.activeElement;
    if (e.shiftKey && (active === first || active === box.current)) {
      e.preventDefault();
      last.focus();
    } else if (!e.shiftKey && active === last) {
      e.preventDefault();
      first.focus();
    }
  };
  return { box, onKeyDown };
}

export interface DialogContentProps extends HTMLAttributes<HTMLDivElement> {
  variant?: DialogVariant;
  showCloseButton?: boolean;
}

export function DialogContent(props: DialogContentProps) {
  const { open } = useDialog();
  return open ? <OpenDialogContent {...props} /> : null;
}

function OpenDialogContent({ variant = 'modal', showCloseButton = true, className, children, onClick, onKeyDown, ...rest }: DialogContentProps) {
  const { setOpen } = useDialog();
  const trap = useFocusTrap();
  return createPortal(
    <DialogOverlay>
      <div
        ref={trap.box}
        role="dialog"
        aria-modal="true"
        tabIndex={-1}
        onKeyDown={(e) => {
          onKeyDown?.(e);
          trap.onKeyDown(e);
        }}
        data-slot="dialog-content"
        data-variant={variant}
        className={cn(
          'relative flex flex-col rounded-big border border-surface-3 bg-base text-white outline-none animate-dialog-in',
          variantClasses[variant],
          className,
        )}
        onClick={(e) => {
          onClick?.(e);
          e.stopPropagation();
        }}
        {...rest}
      >
        {variant === 'modal' && (
          <div aria-hidden="true" className="absolute left-1/2 top-2 h-1 w-10 -translate-x-1/2 rounded-full bg-surface-3 md:hidden" />
        )}
        {children}
        {showCloseButton && (
          <button
            type="button"
            aria-label="Close"
            data-slot="dialog-close"
            className="reset-button absolute right-4 top-4 rounded-extra-small p-1.5 text-muted opacity-70 transition-opacity outline-none hover-fine:opacity-100 focus-visible:opacity-100 focus-visible:ring-2 focus-visible:ring-primary max-md:hidden"
            onClick={() => setOpen(false)}
          >
            <X size={16} aria-hidden="true" />
          </button>
        )}
      </div>
    </DialogOverlay>,
    document.body,
  );
}

export function DialogHeader({ className, ...rest }: HTMLAttributes<HTMLDivElement>) {
  useDialog();
  return <div data-slot="dialog-header" className={cn('flex flex-col gap-1 px-[15px] pb-6 max-md:items-center', className)} {...rest} />;
}

export function DialogTitle({ className, ...rest }: HTMLAttributes<HTMLHeadingElement>) {
  useDialog();
  return <h2 data-slot="dialog-title" className={cn('text-h2 leading-tight', className)} {...rest} />;
}

export function DialogBody({ className, ...rest }: HTMLAttributes<HTMLDivElement>) {
  useDialog();
  return <div data-slot="dialog-body" className={cn('min-h-0 flex-1 overflow-y-auto px-[15px]', className)} {...rest} />;
}

/** Lets custom content inside a dialog close it (for example a Cancel button). */
export function useDialogClose(): () => void {
  const { setOpen } = useDialog();
  return () => setOpen(false);
}
