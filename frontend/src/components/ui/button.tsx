import { forwardRef, type ButtonHTMLAttributes, type ReactNode } from 'react';
import { cn } from '@/lib/utils';
import { isSingleElement, Slot } from './slot';

export type ButtonVariant =
  | 'primary'
  | 'default'
  | 'secondary'
  | 'danger'
  | 'destructive'
  | 'success'
  | 'dangerSecondary'
  | 'premium'
  | 'ghost'
  | 'outline'
  | 'link'
  | 'custom';

export type ButtonSize = 'lg' | 'md' | 'default' | 'sm' | 'xs' | 'icon' | 'icon-sm' | 'icon-xs' | 'icon-lg';

// Hover styles only apply with a fine pointer (hover-fine), so they never stick on touch screens.
const primaryLook =
  'text-white bg-primary bg-(image:--gradient-primary-horizontal) hover-fine:bg-none hover-fine:inset-ring-2 hover-fine:inset-ring-secondary';

export const buttonVariants: Record<ButtonVariant, string> = {
  primary: cn(primaryLook, 'focus-visible:bg-none focus-visible:inset-ring-2 focus-visible:inset-ring-secondary active:bg-none active:inset-ring-2 active:inset-ring-secondary'),
  default: primaryLook,
  secondary:
    'text-white bg-transparent hover-fine:bg-primary-10 hover-fine:inset-ring-2 hover-fine:inset-ring-primary focus-visible:bg-primary-10 focus-visible:inset-ring-2 focus-visible:inset-ring-primary active:bg-primary-10 active:inset-ring-2 active:inset-ring-primary',
  danger:
    'text-white bg-danger hover-fine:inset-ring-2 hover-fine:inset-ring-white focus-visible:inset-ring-2 focus-visible:inset-ring-white active:inset-ring-2 active:inset-ring-white',
  destructive: 'text-white bg-danger hover-fine:inset-ring-2 hover-fine:inset-ring-white',
  success:
    'text-white bg-success hover-fine:inset-ring-2 hover-fine:inset-ring-white focus-visible:inset-ring-2 focus-visible:inset-ring-white active:inset-ring-2 active:inset-ring-white',
  dangerSecondary:
    'text-white bg-transparent hover-fine:bg-danger-10 hover-fine:inset-ring-2 hover-fine:inset-ring-danger focus-visible:bg-danger-10 focus-visible:inset-ring-2 focus-visible:inset-ring-danger active:bg-danger-10 active:inset-ring-2 active:inset-ring-danger',
  premium:
    'text-base bg-(image:--gradient-premium) hover-fine:bg-none hover-fine:bg-premium focus-visible:bg-none focus-visible:bg-premium active:bg-none active:bg-premium',
  ghost: 'text-muted bg-transparent hover-fine:text-white hover-fine:bg-surface-1 focus-visible:text-white focus-visible:bg-surface-1',
  outline: 'text-white bg-transparent border border-surface-3 hover-fine:bg-surface-1 hover-fine:border-secondary',
  link: 'text-primary bg-transparent px-0 underline-offset-4 hover-fine:underline',
  custom: '',
};

export const buttonSizes: Record<ButtonSize, string> = {
  lg: 'h-11 px-4 leading-[19px] font-bold rounded-big gap-2',
  md: 'h-8 px-4 text-[13px] leading-4 font-bold rounded-small gap-2',
  default: 'h-8 px-4 text-[13px] leading-4 font-bold rounded-small gap-2',
  sm: 'h-6 px-3 text-[10px] leading-3 font-bold rounded-extra-small gap-1.5',
  xs: 'h-6 px-2 text-[10px] leading-3 font-bold rounded-extra-small gap-1',
  icon: 'size-9 rounded-small',
  'icon-sm': 'size-8 rounded-small',
  'icon-xs': 'size-6 rounded-extra-small',
  'icon-lg': 'size-11 rounded-big',
};

const buttonBase =
  'inline-flex items-center justify-center whitespace-nowrap select-none max-w-full cursor-pointer outline-none ' +
  'transition-[color,background-color,background-image,box-shadow] duration-150 ' +
  'disabled:cursor-not-allowed disabled:opacity-50 aria-disabled:cursor-not-allowed aria-disabled:opacity-50 ' +
  '[&_svg]:shrink-0';

/** The classes of a button with the given look, for elements that should look like one. */
export function buttonClasses(variant: ButtonVariant = 'primary', size: ButtonSize = 'md', className?: string): string {
  return cn(buttonBase, buttonSizes[size], buttonVariants[variant], className);
}

export interface ButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  variant?: ButtonVariant;
  size?: ButtonSize;
  loading?: boolean;
  iconStart?: ReactNode;
  iconEnd?: ReactNode;
  /** Render the single child element with the button's look instead of a <button>. */
  asChild?: boolean;
}

export const Button = forwardRef<HTMLButtonElement, ButtonProps>(function Button(
  { variant = 'primary', size = 'md', type = 'button', disabled = false, loading = false, iconStart, iconEnd, asChild = false, className, children, ...rest },
  ref,
) {
  const classes = buttonClasses(variant, size, className);
  if (asChild && isSingleElement(children)) {
    // type, disabled, aria-busy, the ref and the icons belong to a real button only.
    return (
      <Slot className={classes} {...rest}>
        {children}
      </Slot>
    );
  }
  return (
    <button
      ref={ref}
      type={type}
      disabled={disabled || loading}
      aria-busy={loading ? 'true' : undefined}
      className={classes}
      {...rest}
    >
      {iconStart}
      {children}
      {iconEnd}
    </button>
  );
});
