// The spans a device was muted, as a thin strip under its availability band;
// each span names its times on hover and to screen readers.
import { useTranslation } from 'react-i18next';
import type { MuteSpan } from './history-view';

export function MuteStrip({ spans, when }: { spans: readonly MuteSpan[]; when: (ms: number) => string }) {
  const { t } = useTranslation();
  if (spans.length === 0) return null;
  return (
    <div data-slot="mute-band" role="list" aria-label={t('history.mutes_label')} className="relative mt-0.5 h-1.5 w-full">
      {spans.map((m) => {
        const said = t('history.muted_span', { from: when(m.from), to: when(m.to) });
        return (
          <span
            key={m.from}
            role="listitem"
            tabIndex={0}
            title={said}
            aria-label={said}
            style={{ left: `${m.left}%`, width: `max(${m.width}%, 2px)` }}
            className="absolute top-0 h-full rounded-full bg-amber-300/80 outline-none focus-visible:ring-2 focus-visible:ring-primary"
          />
        );
      })}
    </div>
  );
}
