// The pieces every settings field shares: its id from its path, the error
// text beside it (said to screen readers with the field), the section frame.
import type { ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import type { FieldErrors } from '../settings-form';

/** The element id of the field a path names (also where a refusal moves the focus). */
export const fieldId = (path: string) => `settings-${path.replace(/[^A-Za-z0-9]+/g, '-')}`;
const errorId = (path: string) => `${fieldId(path)}-error`;

/** The error of one field in words, or '' when it has none. */
export interface FieldProps {
  id: string;
  'aria-invalid'?: 'true';
  'aria-describedby'?: string;
}

export function useFieldError(errors: FieldErrors, path: string): { text: string; props: FieldProps } {
  const { t } = useTranslation();
  const e = errors[path];
  const text = !e ? '' : 'text' in e ? e.text : t(`settings.errors.${e.key}`, e.values);
  return { text, props: { id: fieldId(path), 'aria-invalid': text ? 'true' : undefined, 'aria-describedby': text ? errorId(path) : undefined } };
}

export function FieldError({ path, text }: { path: string; text: string }) {
  if (!text) return null;
  return (
    <p id={errorId(path)} data-slot="field-error" data-field={path} className="text-[11px] text-red-300">
      {text}
    </p>
  );
}

export const labelClasses = 'text-[12px] text-muted';
export const selectClasses =
  'h-8 rounded-small border border-surface-3 bg-surface-1 px-2 text-[12px] text-white outline-none focus-visible:ring-2 focus-visible:ring-primary';

export function SettingsSection({ id, title, description, children, slot }: { id: string; title: string; description?: string; children: ReactNode; slot: string }) {
  return (
    <section aria-labelledby={id} data-slot={slot} className="flex flex-col gap-3 rounded-big border border-surface-2 p-4">
      <div>
        <h2 id={id} className="text-[14px] text-white">
          {title}
        </h2>
        {description && <p className="mt-0.5 text-[12px] text-muted">{description}</p>}
      </div>
      {children}
    </section>
  );
}

/** A labelled checkbox with an optional line under it. */
export function CheckField({ id, label, hint, checked, onChange, slot }: { id: string; label: string; hint?: string; checked: boolean; onChange: (v: boolean) => void; slot?: string }) {
  return (
    <div className="flex items-start gap-2">
      <input id={id} type="checkbox" data-slot={slot} checked={checked} onChange={(e) => onChange(e.currentTarget.checked)} className="mt-0.5 size-4 accent-[var(--color-primary)]" aria-describedby={hint ? `${id}-hint` : undefined} />
      <div className="flex flex-col">
        <label htmlFor={id} className="text-[13px] text-white">
          {label}
        </label>
        {hint && (
          <span id={`${id}-hint`} className="text-[11px] text-muted">
            {hint}
          </span>
        )}
      </div>
    </div>
  );
}
