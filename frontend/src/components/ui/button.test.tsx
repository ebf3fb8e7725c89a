import { describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen } from '@testing-library/react';
import { createRef } from 'react';
import { Button } from './button';

describe('Button', () => {
  it.each([
    [{ loading: true }, true, 'true'],
    [{ loading: false }, false, null],
    [{ disabled: true }, true, null],
  ])('%j -> disabled %s, aria-busy %s', (props, disabled, busy) => {
    render(<Button {...props}>Send</Button>);
    const button = screen.getByRole('button', { name: 'Send' });
    expect((button as HTMLButtonElement).disabled).toBe(disabled);
    expect(button.getAttribute('aria-busy')).toBe(busy);
  });

  it('is a plain button by default, places the icons around its text and passes the ref', () => {
    const ref = createRef<HTMLButtonElement>();
    render(
      <Button ref={ref} iconStart={<i data-testid="start" />} iconEnd={<i data-testid="end" />}>
        Go
      </Button>,
    );
    const button = screen.getByRole('button', { name: 'Go' });
    expect(button.getAttribute('type')).toBe('button');
    expect(ref.current).toBe(button);
    expect([...button.childNodes].map((n) => (n as HTMLElement).dataset?.testid ?? n.textContent)).toEqual(['start', 'Go', 'end']);
  });

  it('lets the caller override any class', () => {
    render(<Button className="h-20 px-0">X</Button>);
    const cls = screen.getByRole('button').className.split(' ');
    expect(cls).toContain('h-20');
    expect(cls).toContain('px-0');
    expect(cls).not.toContain('h-8');
    expect(cls).not.toContain('px-4');
  });

  it('with asChild renders the child with the look and handlers, but no button-only attributes', () => {
    const onClick = vi.fn();
    const ref = createRef<HTMLButtonElement>();
    render(
      <Button asChild ref={ref} variant="link" loading onClick={onClick} aria-label="Docs" iconStart={<i data-testid="icon" />}>
        <a href="#devices" className="own">
          Devices
        </a>
      </Button>,
    );
    const link = screen.getByRole('link', { name: 'Docs' });
    expect(link.className.split(' ')).toEqual(expect.arrayContaining(['text-primary', 'own']));
    expect(link.className.indexOf('text-primary')).toBeLessThan(link.className.indexOf('own'));
    for (const attr of ['type', 'disabled', 'aria-busy']) expect(link.hasAttribute(attr)).toBe(false);
    expect(screen.queryByTestId('icon')).toBeNull();
    expect(ref.current).toBeNull();
    fireEvent.click(link);
    expect(onClick).toHaveBeenCalledOnce();
  });
});
