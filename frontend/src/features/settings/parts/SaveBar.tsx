// Save and Discard, with what the last save came to: saved, refused as
// stale (changed elsewhere: the page now shows what is stored), or failed.
import { useTranslation } from 'react-i18next';
import { Button } from '@/components/ui/button';
import type { SettingsForm } from '../use-settings-form';

export function SaveBar({ form }: { form: SettingsForm }) {
  const { t } = useTranslation();
  const n = form.notice;
  const errorCount = Object.keys(form.errors).length;
  return (
    <div data-slot="settings-save-bar" className="sticky bottom-0 z-10 -mx-1 flex flex-wrap items-center justify-end gap-3 border-t border-surface-2 bg-base px-1 py-3">
      <div role="status" aria-live="polite" className="mr-auto text-[12px]">
        {n?.kind === 'saved' && <span data-slot="save-notice" data-kind="saved" className="text-tamrix-online">{t('settings.save.saved')}</span>}
        {n?.kind === 'conflict' && <span data-slot="save-notice" data-kind="conflict" className="text-amber-300">{t('settings.save.conflict')}</span>}
        {n?.kind === 'invalid' && <span data-slot="save-notice" data-kind="invalid" className="text-red-300">{t('settings.save.invalid', { message: n.text })}</span>}
        {n?.kind === 'failed' && (
          <span data-slot="save-notice" data-kind="failed" className="text-red-300">
            {t(n.failure.kind === 'unreachable' ? 'settings.unreachable' : 'settings.save.failed')}
            {n.failure.detail && <span className="text-muted"> · {n.failure.detail}</span>}
          </span>
        )}
        {!n && errorCount > 0 && <span data-slot="save-notice" data-kind="fields" className="text-red-300">{t('settings.save.fix_fields', { count: errorCount })}</span>}
        {!n && errorCount === 0 && form.dirty && <span className="text-muted">{t('settings.save.unsaved')}</span>}
      </div>
      <Button variant="secondary" data-slot="settings-discard" disabled={!form.dirty || form.saving} onClick={form.discard}>
        {t('settings.save.discard')}
      </Button>
      {/* A solid blue dark enough for its white text (the gradient of the primary look is too light under it). */}
      <Button
        type="submit"
        variant="custom"
        data-slot="settings-save"
        disabled={!form.dirty}
        loading={form.saving}
        className="bg-[#0060c0] text-white hover-fine:inset-ring-2 hover-fine:inset-ring-secondary focus-visible:inset-ring-2 focus-visible:inset-ring-secondary"
      >
        {form.saving ? t('common.saving') : t('common.save')}
      </Button>
    </div>
  );
}
