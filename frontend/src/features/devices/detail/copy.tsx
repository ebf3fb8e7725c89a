// Copy-to-clipboard values of the detail dialog. The dialog owns the
// "copied" mark so that copying a second field moves it there.
import { createContext, useCallback, useContext, useEffect, useRef, useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { CircleCheck, Copy } from 'lucide-react';
import { cn } from '@/lib/utils';

export type CopyFieldKey = 'id' | 'ip' | 'sta_ip' | 'mac' | 'bssid';

/** How long a copied value shows its check mark. */
export const COPIED_MARK_MS = 1200;

interface CopyState {
  copied: CopyFieldKey | null;
  markCopied: (key: CopyFieldKey) => void;
}

const CopyContext = createContext<CopyState>({ copied: null, markCopied: () => {} });

/**
 * Holds the copied mark. Each copy starts its own clearing timer and none is
 * cancelled by a later copy (an earlier timer may clear a newer mark early);
 * all of them end with the dialog. `resetKey` changing clears the mark.
 */
export function useCopyMark(resetKey: unknown): CopyState & { Provider: typeof CopyContext.Provider } {
  const [copied, setCopied] = useState<CopyFieldKey | null>(null);
  const [seenKey, setSeenKey] = useState(resetKey);
  if (seenKey !== resetKey) {
    setSeenKey(resetKey);
    setCopied(null);
  }
  const timers = useRef(new Set<number>());
  useEffect(() => {
    const pending = timers.current;
    return () => {
      pending.forEach((id) => window.clearTimeout(id));
      pending.clear();
    };
  }, []);
  const markCopied = useCallback((key: CopyFieldKey) => {
    setCopied(key);
    const id = window.setTimeout(() => {
      timers.current.delete(id);
      setCopied(null);
    }, COPIED_MARK_MS);
    timers.current.add(id);
  }, []);
  return { copied, markCopied, Provider: CopyContext.Provider };
}

export interface CopyableValueProps {
  fieldKey: CopyFieldKey;
  value: string;
  className?: string;
  mono?: boolean;
}

export function CopyableValue({ fieldKey, value, className, mono = false }: CopyableValueProps): ReactNode {
  const { t } = useTranslation();
  const { copied, markCopied } = useContext(CopyContext);
  if (!value) return <span className={className}>—</span>;
  const marked = copied === fieldKey;
  const tooltip = t(marked ? 'devices.dialog.copied' : 'devices.dialog.copy');

  const copy = async () => {
    try {
      await navigator.clipboard.writeText(value);
      markCopied(fieldKey);
    } catch {
      // No permission or no secure context: nothing to tell the operator.
    }
  };

  return (
    <button
      type="button"
      title={tooltip}
      data-slot="copyable"
      data-field={fieldKey}
      data-copied={marked ? 'true' : undefined}
      onClick={(e) => {
        e.stopPropagation();
        void copy();
      }}
      className={cn(
        'reset-button group/copy flex max-w-full min-w-0 items-center gap-1.5 rounded-extra-small text-left transition-colors hover-fine:text-cyan-300 focus-visible:ring-2 focus-visible:ring-primary',
        mono && 'font-mono text-[12px]',
        className,
      )}
    >
      <span className="min-w-0 break-all">{value}</span>
      {marked ? (
        <CircleCheck size={12} aria-hidden="true" className="shrink-0 text-emerald-400" />
      ) : (
        <Copy size={12} aria-hidden="true" className="shrink-0 opacity-60" />
      )}
    </button>
  );
}
