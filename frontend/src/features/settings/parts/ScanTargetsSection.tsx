// What a scan covers: the attached networks (each may be left out; a wide
// one is left out until a range names part of it) and extra ranges with a
// label and a switch. Each target and the total show the address count and
// the longest a scan can take; after a scan, the devices found in each.
import { useTranslation } from 'react-i18next';
import { Button } from '@/components/ui/button';
import { Input } from '@/components/ui/input';
import { formatCount } from '@/features/devices/format';
import { longestScanSeconds, parseScanRange } from '@/features/scan/scan-range';
import { useNetworks } from '@/features/scan/use-networks';
import { useScanStatus } from '@/features/scan/use-scan-status';
import { fieldPath } from '../settings-form';
import type { SettingsForm } from '../use-settings-form';
import { FieldError, labelClasses, SettingsSection, useFieldError } from './field';

function useDuration() {
  const { t } = useTranslation();
  return (seconds: number) => {
    const m = Math.floor(seconds / 60);
    const h = Math.floor(m / 60);
    if (h > 0) return t('settings.scan.hours', { h, m: m % 60 });
    if (m > 0) return t('settings.scan.minutes', { m, s: Math.round(seconds % 60) });
    return t('settings.scan.seconds', { s: Math.round(seconds) });
  };
}

function Cost({ addresses, found, language }: { addresses: number; found?: number; language: string }) {
  const { t } = useTranslation();
  const duration = useDuration();
  return (
    <span className="text-[11px] text-muted" data-slot="scan-cost">
      {t('settings.scan.cost', { addresses: formatCount(addresses, language), time: duration(longestScanSeconds(addresses)) })}
      {found !== undefined && ` · ${t('settings.scan.found', { count: found, found: formatCount(found, language) })}`}
    </span>
  );
}

function RangeRow({ form, index, found, language }: { form: SettingsForm; index: number; found?: number; language: string }) {
  const { t } = useTranslation();
  const r = form.draft.ranges[index];
  const range = useFieldError(form.errors, fieldPath.range(index, 'range'));
  const label = useFieldError(form.errors, fieldPath.range(index, 'label'));
  const parsed = parseScanRange(r.range);
  const change = (patch: Partial<typeof r>) => form.update((d) => ({ ...d, ranges: d.ranges.map((x, i) => (i === index ? { ...x, ...patch } : x)) }));
  return (
    <li className="flex flex-col gap-1 rounded-small border border-surface-2 p-2" data-slot="scan-range">
      <div className="flex flex-wrap items-end gap-2">
        <div className="flex flex-col gap-1">
          <label htmlFor={range.props.id} className={labelClasses}>
            {t('settings.scan.range')}
          </label>
          <Input {...range.props} error={Boolean(range.text)} value={r.range} placeholder="10.20.0.0/22" autoComplete="off" onChange={(e) => change({ range: e.currentTarget.value })} />
        </div>
        <div className="flex flex-col gap-1">
          <label htmlFor={label.props.id} className={labelClasses}>
            {t('settings.scan.label')}
          </label>
          <Input {...label.props} error={Boolean(label.text)} value={r.label} autoComplete="off" onChange={(e) => change({ label: e.currentTarget.value })} />
        </div>
        <label className="flex items-center gap-1 text-[12px] text-white">
          <input type="checkbox" role="switch" checked={r.enabled} onChange={(e) => change({ enabled: e.currentTarget.checked })} className="size-4 accent-[var(--color-primary)]" />
          {t('settings.scan.enabled')}
        </label>
        <Button variant="ghost" size="sm" onClick={() => form.update((d) => ({ ...d, ranges: d.ranges.filter((_, i) => i !== index) }))}>
          {t('settings.scan.remove')}
        </Button>
      </div>
      <FieldError path={fieldPath.range(index, 'range')} text={range.text} />
      <FieldError path={fieldPath.range(index, 'label')} text={label.text} />
      {!('problem' in parsed) && <Cost addresses={parsed.addresses} found={found} language={language} />}
    </li>
  );
}

export function ScanTargetsSection({ form }: { form: SettingsForm }) {
  const { t, i18n } = useTranslation();
  const language = i18n.resolvedLanguage ?? i18n.language;
  const networks = useNetworks();
  const progress = useScanStatus();
  const foundIn = (name: string) => progress?.targets?.find((x) => x.name === name)?.found;
  const duration = useDuration();
  const excluded = (cidr: string) => form.draft.excludedNetworks.includes(cidr);
  const setExcluded = (cidr: string, out: boolean) =>
    form.update((d) => ({ ...d, excludedNetworks: out ? [...d.excludedNetworks.filter((c) => c !== cidr), cidr] : d.excludedNetworks.filter((c) => c !== cidr) }));
  const scanned = (networks ?? []).filter((n) => !n.wide && !excluded(n.cidr));
  const total =
    scanned.reduce((n, x) => n + x.addresses, 0) +
    form.draft.ranges.reduce((n, r) => {
      const p = parseScanRange(r.range);
      return r.enabled && !('problem' in p) ? n + p.addresses : n;
    }, 0);
  return (
    <SettingsSection id="settings-scan-title" slot="settings-scan" title={t('settings.scan.title')} description={t('settings.scan.description')}>
      <h3 className="text-[13px] text-white">{t('settings.scan.networks')}</h3>
      {networks === null ? (
        <p className="text-[12px] text-muted">{t('common.loading')}</p>
      ) : networks.length === 0 ? (
        <p className="text-[12px] text-muted">{t('settings.scan.no_networks')}</p>
      ) : (
        <ul className="flex flex-col gap-2">
          {networks.map((n) => (
            <li key={`${n.interface}-${n.cidr}`} className="flex flex-col gap-0.5" data-slot="scan-network">
              <label className="flex items-center gap-2 text-[13px] text-white">
                <input
                  type="checkbox"
                  role="switch"
                  checked={!n.wide && !excluded(n.cidr)}
                  disabled={n.wide}
                  onChange={(e) => setExcluded(n.cidr, !e.currentTarget.checked)}
                  className="size-4 accent-[var(--color-primary)]"
                />
                {n.cidr} ({n.interface})
              </label>
              {n.wide && <span className="text-[11px] text-muted">{t('settings.scan.wide')}</span>}
              <Cost addresses={n.addresses} found={n.wide || excluded(n.cidr) ? undefined : foundIn(n.cidr)} language={language} />
            </li>
          ))}
        </ul>
      )}
      <h3 className="text-[13px] text-white">{t('settings.scan.ranges')}</h3>
      <ul className="flex flex-col gap-2">
        {form.draft.ranges.map((r, i) => (
          <RangeRow key={i} form={form} index={i} found={r.enabled ? foundIn(r.range.trim()) : undefined} language={language} />
        ))}
      </ul>
      <div>
        <Button variant="outline" size="sm" onClick={() => form.update((d) => ({ ...d, ranges: [...d.ranges, { range: '', label: '', enabled: true }] }))}>
          {t('settings.scan.add_range')}
        </Button>
      </div>
      <p className="text-[12px] text-white" data-slot="scan-total">
        {t('settings.scan.total', { addresses: formatCount(total, language), time: duration(longestScanSeconds(total)) })}
      </p>
    </SettingsSection>
  );
}
