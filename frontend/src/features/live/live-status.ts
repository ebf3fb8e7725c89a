// The tab's live stream state, for the header's mark and the timed loads.
import { useSyncExternalStore } from 'react';
import type { LiveStatus } from './live-connection';

let current: LiveStatus = 'connecting';
const listeners = new Set<() => void>();

export function setLiveStatus(status: LiveStatus): void {
  if (status === current) return;
  current = status;
  for (const l of listeners) l();
}

export function liveStatus(): LiveStatus {
  return current;
}

function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function useLiveStatus(): LiveStatus {
  return useSyncExternalStore(subscribe, liveStatus, liveStatus);
}

/** Whether changes come by the stream: the timed list load can then be rare. */
export function useLiveConnected(): boolean {
  return useLiveStatus() === 'live';
}
