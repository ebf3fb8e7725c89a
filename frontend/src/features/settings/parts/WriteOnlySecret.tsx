// A write-only secret (a device password, a channel's token or headers): the
// page says whether one is stored and never shows it; the user keeps it,
// types a replacement, or removes it. The fields say what the secret is and
// what a change of mode clears; this part is the frame they share.
import type { ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { Button } from '@/components/ui/button';
import { Input } from '@/components/ui/input';
import type { SecretMode } from '../settings-form';
import { FieldError, labelClasses, type useFieldError } from './field';

type FieldErrorState = ReturnType<typeof useFieldError>;

interface Props {
  /** The prefix of the parts' data-slot names ("password" gives "password-status", ...). */
  slotPrefix: string;
  title: string;
  /** Whether the program holds one. */
  isSet: boolean;
  mode: SecretMode;
  error: FieldErrorState;
  /** The field's path, for its error text. */
  path: string;
  /** Said after "Set" / "Not set" (e.g. the stored header names). */
  statusDetail?: ReactNode;
  replaceText: string;
  removeText: string;
  /** Whether the Replace button is described by the stored state. */
  describeReplace?: boolean;
  onMode: (mode: SecretMode) => void;
  /** The editor of the replacement, shown while replacing. */
  children: ReactNode;
  /** The frame's own data attributes (its data-slot, ...). */
  [data: `data-${string}`]: string | undefined;
}

export function WriteOnlySecret({ slotPrefix, title, isSet, mode, error, path, statusDetail, replaceText, removeText, describeReplace = false, onMode, children, ...frame }: Props) {
  const { t } = useTranslation();
  const statusId = `${error.props.id}-status`;
  return (
    <div className="flex flex-col gap-1" {...frame}>
      <span className={labelClasses}>{title}</span>
      <div className="flex flex-wrap items-center gap-2">
        <span id={statusId} data-slot={`${slotPrefix}-status`} data-set={isSet} className="rounded-full bg-surface-1 px-2 py-0.5 text-[11px] text-white">
          {t(isSet ? 'settings.secret.set' : 'settings.secret.not_set')}
          {statusDetail}
        </span>
        {mode === 'keep' ? (
          <>
            <Button variant="secondary" size="sm" data-slot={`${slotPrefix}-replace`} aria-describedby={describeReplace ? statusId : undefined} onClick={() => onMode('replace')}>
              {replaceText}
            </Button>
            {isSet && (
              <Button variant="dangerSecondary" size="sm" data-slot={`${slotPrefix}-clear`} onClick={() => onMode('clear')}>
                {removeText}
              </Button>
            )}
          </>
        ) : (
          <Button variant="secondary" size="sm" data-slot={`${slotPrefix}-keep`} onClick={() => onMode('keep')}>
            {t(isSet ? 'settings.secret.keep' : 'settings.secret.cancel')}
          </Button>
        )}
        {mode === 'clear' && (
          <span data-slot={`${slotPrefix}-clearing`} className="text-[11px] text-amber-300">
            {t('settings.secret.removed_on_save')}
          </span>
        )}
      </div>
      {mode === 'replace' && children}
      <FieldError path={path} text={error.text} />
    </div>
  );
}

interface InputProps {
  error: FieldErrorState;
  /** Names the input for screen readers. */
  label: string;
  slot: string;
  placeholder: string;
  value: string;
  onChange: (value: string) => void;
}

/** The masked input of a replacement password or token. */
export function SecretInput({ error, label, slot, placeholder, value, onChange }: InputProps) {
  return (
    <div className="flex max-w-md flex-col gap-1">
      <label htmlFor={error.props.id} className="sr-only">
        {label}
      </label>
      <Input
        {...error.props}
        error={Boolean(error.text)}
        type="password"
        autoComplete="new-password"
        data-slot={slot}
        placeholder={placeholder}
        value={value}
        onChange={(e) => onChange(e.currentTarget.value)}
      />
    </div>
  );
}
