// The site's events of the chosen kinds, page by page, kept to the devices the
// search names (the devices page's search), with a scan's discoveries as one entry.
import { useMemo } from 'react';
import { useInfiniteQuery } from '@tanstack/react-query';
import type { Device, DeviceEvent, EventKind } from '@/api/types';
import { matchesSearch, searchWords } from '@/features/devices/device-query';
import { eventsQuery } from '@/features/history/history-queries';
import { groupScanDiscoveries } from '@/features/history/history-view';

export function useSiteEvents(kinds: readonly EventKind[], deviceSearch: string, devices: readonly Device[]) {
  const events = useInfiniteQuery(eventsQuery(kinds, ''));
  const matching = useMemo(() => {
    if (searchWords(deviceSearch).length === 0) return null;
    return new Set(devices.filter((d) => matchesSearch(d, deviceSearch)).map((d) => d.id));
  }, [devices, deviceSearch]);
  const shown: DeviceEvent[] = useMemo(() => {
    const all = events.data?.pages.flat() ?? [];
    return matching ? all.filter((e) => matching.has(e.device_id)) : all;
  }, [events.data, matching]);
  const entries = useMemo(() => groupScanDiscoveries(shown), [shown]);
  return { events, shown, entries };
}
