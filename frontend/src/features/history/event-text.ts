// An event as a sentence of the catalogue, with its details filled in.
import type { TFunction } from 'i18next';
import type { DeviceEvent } from '@/api/types';
import { durationSince } from '@/features/devices/device-query';
import { formatTimestamp } from '@/features/devices/format';

const text = (v: unknown) => (typeof v === 'string' ? v : typeof v === 'number' ? String(v) : '');

/** `language` words the times inside an event (a mute's end). */
export function eventText(event: DeviceEvent, t: TFunction, language?: string): string {
  const d = event.details ?? {};
  switch (event.kind) {
    case 'online': {
      // The outage's length, from the last answer before it to the first after it.
      const length = typeof d.outage_ms === 'number' ? d.outage_ms : d.offline_ms;
      const offMs = typeof length === 'number' && Number.isFinite(length) && length >= 0 ? length : null;
      const took = offMs === null ? null : durationSince(0, offMs);
      return took ? t('history.kinds.online_after', { duration: t(took.key, { count: took.count }) }) : t('history.kinds.online');
    }
    case 'discovered':
      return t('history.kinds.discovered', { address: text(d.address) || '—' });
    case 'address_changed':
    case 'firmware_changed':
    case 'name_changed':
      return t(`history.kinds.${event.kind}`, { from: text(d.from) || '—', to: text(d.to) || '—' });
    case 'id_conflict':
      return t('history.kinds.id_conflict', { address: text(d.address) || '—', other: text(d.other_address) || '—' });
    case 'update_available':
      return t('history.kinds.update_available', { version: text(d.version) });
    case 'muted': {
      const until = typeof d.until === 'string' ? d.until : null;
      return until === null ? t('history.kinds.muted_forever') : t('history.kinds.muted', { time: formatTimestamp(until, language) });
      }
    case 'command': {
      const outcome = text(d.outcome);
      return t('history.kinds.command', {
        method: text(d.method),
        component: text(d.component),
        source: t(d.source === 'page' ? 'history.kinds.command_source_page' : 'history.kinds.command_source_api'),
        outcome: outcome === 'done' ? t('history.kinds.command_done') : outcome,
      });
    }
    case 'monitoring_started':
      return t(d.clean_stop === false ? 'history.kinds.monitoring_started_unclean' : 'history.kinds.monitoring_started');
    case 'restored':
      // Restored by the program itself when a retired device answers again.
      return t(d.by === 'answer' ? 'history.kinds.restored_answered' : 'history.kinds.restored');
    case 'offline':
    case 'restart_required':
    case 'retired':
    case 'monitoring_stopped':
    case 'unmuted':
      return t(`history.kinds.${event.kind}`);
    default:
      return String(event.kind);
  }
}
