import { describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { Dialog, DialogBody, DialogContent, DialogHeader, DialogTitle, type DialogVariant } from './dialog';

function Owner({ variant, onOpenChange }: { variant?: DialogVariant; onOpenChange?: (o: boolean) => void }) {
  const [open, setOpen] = useState(true);
  return (
    <>
      <button onClick={() => setOpen(false)}>owner-close</button>
      <Dialog
        open={open}
        onOpenChange={(o) => {
          onOpenChange?.(o);
          setOpen(o);
        }}
      >
        <DialogContent variant={variant}>
          <DialogHeader>
            <DialogTitle>Report</DialogTitle>
          </DialogHeader>
          <DialogBody>
            <p>inside</p>
          </DialogBody>
        </DialogContent>
      </Dialog>
    </>
  );
}

const dialog = () => screen.queryByRole('dialog');
const overlay = () => document.querySelector('[data-slot="dialog-overlay"]') as HTMLElement;

describe('Dialog', () => {
  it.each<[string, () => void, boolean]>([
    ['Escape anywhere', () => fireEvent.keyDown(document.body, { key: 'Escape' }), false],
    ['click on the backdrop', () => fireEvent.click(overlay()), false],
    ['close button', () => fireEvent.click(screen.getByRole('button', { name: 'Close' })), false],
    ['owner sets open false', () => fireEvent.click(screen.getByText('owner-close')), false],
    ['click inside the box', () => fireEvent.click(screen.getByText('inside')), true],
    ['another key', () => fireEvent.keyDown(document.body, { key: 'Enter' }), true],
  ])('%s -> open %s', (_name, action, stillOpen) => {
    render(<Owner />);
    expect(document.body.classList.contains('modal-open')).toBe(true);
    action();
    expect(dialog() !== null).toBe(stillOpen);
    expect(document.body.classList.contains('modal-open')).toBe(stillOpen);
  });

  it('a click inside the box does not reach handlers around the dialog', () => {
    const outer = vi.fn();
    render(
      <div onClick={outer}>
        <Owner />
      </div>,
    );
    fireEvent.click(screen.getByText('inside'));
    expect(outer).not.toHaveBeenCalled();
  });

  it('renders into the body with its slots and roles', () => {
    const { container } = render(<Owner variant="dialog" />);
    const box = dialog()!;
    expect(container.contains(box)).toBe(false);
    expect(box.getAttribute('aria-modal')).toBe('true');
    expect(box.dataset.slot).toBe('dialog-content');
    expect(box.dataset.variant).toBe('dialog');
    expect(screen.getByRole('heading', { level: 2, name: 'Report' }).dataset.slot).toBe('dialog-title');
    for (const slot of ['dialog-overlay', 'dialog-header', 'dialog-body']) expect(document.querySelector(`[data-slot="${slot}"]`)).not.toBeNull();
  });

  it('a self-managed dialog starts from defaultOpen and still reports changes', () => {
    const onOpenChange = vi.fn();
    render(
      <Dialog defaultOpen onOpenChange={onOpenChange}>
        <DialogContent showCloseButton={false}>x</DialogContent>
      </Dialog>,
    );
    expect(screen.queryByRole('button', { name: 'Close' })).toBeNull();
    fireEvent.keyDown(document, { key: 'Escape' });
    expect(dialog()).toBeNull();
    expect(onOpenChange).toHaveBeenCalledWith(false);
  });

  it('unmounting an open dialog removes the body class', () => {
    const { unmount } = render(<Owner />);
    expect(document.body.classList.contains('modal-open')).toBe(true);
    unmount();
    expect(document.body.classList.contains('modal-open')).toBe(false);
  });

  it.each([
    ['DialogContent', <DialogContent key="c" />],
    ['DialogTitle', <DialogTitle key="t" />],
  ])('%s outside a dialog throws', (_name, element) => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(() => render(element)).toThrow('Dialog.* used outside <Dialog>');
  });
});
