// The devices offline now, newest outage first, parted into recent outages and
// those of more than a week: from the list and the states (retired devices left out).
import { useMemo } from 'react';
import { useQuery } from '@tanstack/react-query';
import { deviceListQuery } from '@/features/devices/queries/device-queries';
import { deviceStatesQuery } from '@/features/history/history-queries';
import { offlineNow, splitLongOutages } from '@/features/history/history-view';
import { useLiveConnected } from '@/features/live/live-status';

export function useOfflineNow(now: number) {
  const live = useLiveConnected();
  const list = useQuery(deviceListQuery(false, live));
  const states = useQuery(deviceStatesQuery(live));
  const decided = states.data ?? null;
  const devices = useMemo(() => list.data ?? [], [list.data]);
  const offline = useMemo(() => offlineNow(devices, now, decided), [devices, now, decided]);
  const parts = useMemo(() => splitLongOutages(offline, now), [offline, now]);
  return { devices, loaded: list.data !== undefined, offline, ...parts };
}
