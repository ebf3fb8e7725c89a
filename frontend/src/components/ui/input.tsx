import { forwardRef, type InputHTMLAttributes, type ReactNode } from 'react';
import { cn } from '@/lib/utils';

export type InputSize = 'm' | 'l';

export interface InputProps extends InputHTMLAttributes<HTMLInputElement> {
  inputSize?: InputSize;
  error?: boolean;
  /** Decorative content at the field's left (hidden from assistive technology). */
  iconStart?: ReactNode;
  /** Interactive content at the field's right. */
  actionEnd?: ReactNode;
  wrapperClassName?: string;
}

const fieldSizes: Record<InputSize, { field: string; withIcon: string; withAction: string; icon: string; action: string }> = {
  m: {
    field: 'h-8 px-[5px] text-[13px] leading-4 rounded-small focus:shadow-glow-soft',
    withIcon: 'pl-[31px]',
    withAction: 'pr-[34px]',
    icon: 'left-2 text-[13px]',
    action: 'right-1 size-6',
  },
  l: {
    field: 'h-11 px-[11px] leading-[19px] rounded-big focus:shadow-glow-strong',
    withIcon: 'pl-9',
    withAction: 'pr-11',
    icon: 'left-2',
    action: 'right-2 size-7',
  },
};

export const Input = forwardRef<HTMLInputElement, InputProps>(function Input(
  { inputSize = 'm', error = false, iconStart, actionEnd, type = 'text', disabled, wrapperClassName, className, ...rest },
  ref,
) {
  const s = fieldSizes[inputSize];
  return (
    <div className={cn('relative w-full', wrapperClassName)}>
      {iconStart != null && (
        <span
          aria-hidden="true"
          className={cn('pointer-events-none absolute top-1/2 flex -translate-y-1/2 items-center text-muted', s.icon)}
        >
          {iconStart}
        </span>
      )}
      <input
        ref={ref}
        type={type}
        disabled={disabled}
        aria-invalid={error ? 'true' : undefined}
        className={cn(
          'w-full border border-surface-3 bg-base text-white caret-white outline-none transition-[border-color,box-shadow] duration-150',
          'placeholder:text-muted placeholder:italic',
          'hover-fine:border-secondary focus:border-primary',
          'disabled:cursor-not-allowed disabled:bg-surface-0 disabled:text-surface-3',
          s.field,
          iconStart != null && s.withIcon,
          actionEnd != null && s.withAction,
          error && 'border-danger hover-fine:border-danger focus:border-danger',
          className,
        )}
        {...rest}
      />
      {actionEnd != null && (
        <span className={cn('absolute top-1/2 flex -translate-y-1/2 items-center justify-center p-0.5', s.action)}>{actionEnd}</span>
      )}
    </div>
  );
});
