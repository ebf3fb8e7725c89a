// "Send test" for a saved channel and its exact outcome: the receiver's
// status, when, and the first 200 bytes it answered.
import { useTranslation } from 'react-i18next';
import { Send } from 'lucide-react';
import { Button } from '@/components/ui/button';
import { formatTimestamp } from '@/features/devices/format';
import { asApiFailure } from '@/features/devices/queries/api-failure';
import { useSendTest } from '../settings-queries';

export function ChannelTest({ channelId, isNew, edited }: { channelId: string; isNew: boolean; edited: boolean }) {
  const { t, i18n } = useTranslation();
  const test = useSendTest();
  const outcome = test.data;
  const failure = test.isError ? asApiFailure(test.error) : null;
  const hintId = `settings-test-${channelId}-hint`;
  return (
    <div className="flex flex-col gap-2" data-slot="channel-test">
      <div className="flex flex-wrap items-center gap-2">
        <Button
          variant="secondary"
          size="sm"
          data-slot="send-test"
          disabled={isNew}
          loading={test.isPending}
          aria-describedby={isNew || edited ? hintId : undefined}
          iconStart={<Send size={12} aria-hidden="true" />}
          onClick={() => test.mutate(channelId)}
        >
          {test.isPending ? t('settings.test.sending') : t('settings.test.send')}
        </Button>
        {(isNew || edited) && (
          <span id={hintId} className="text-[11px] text-muted">
            {t(isNew ? 'settings.test.save_first' : 'settings.test.uses_saved')}
          </span>
        )}
      </div>
      <div role="status" className="empty:hidden">
        {outcome && (
          <div data-slot="test-outcome" data-ok={outcome.ok} data-status={outcome.status} className="flex flex-col gap-1 rounded-small border border-surface-2 bg-surface-0 p-2 text-[12px]">
            <p className={outcome.ok ? 'text-tamrix-online' : 'text-red-300'}>
              {outcome.status > 0
                ? t(outcome.ok ? 'settings.test.delivered' : 'settings.test.refused', { status: outcome.status })
                : t('settings.test.unreached', { error: outcome.error || '—' })}
              {outcome.time && <span className="text-muted"> · {formatTimestamp(outcome.time, i18n.resolvedLanguage)}</span>}
              {outcome.durationMs !== null && <span className="text-muted"> · {t('settings.test.took', { ms: outcome.durationMs })}</span>}
            </p>
            {outcome.status > 0 && outcome.error && <p className="text-red-300">{outcome.error}</p>}
            <span className="text-[11px] text-muted">{t('settings.test.answer')}</span>
            <pre data-slot="test-body" className="max-h-32 overflow-auto font-mono text-[11px] break-all whitespace-pre-wrap text-white">
              {outcome.body === '' ? t('settings.test.empty_answer') : outcome.body}
            </pre>
          </div>
        )}
        {failure && (
          <p data-slot="test-failed" className="text-[12px] text-red-300">
            {t(failure.kind === 'unreachable' ? 'settings.unreachable' : 'settings.test.failed')}
            {failure.detail && <span className="text-muted"> · {failure.detail}</span>}
          </p>
        )}
      </div>
    </div>
  );
}
