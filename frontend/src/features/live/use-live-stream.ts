// Keeps the tab's live stream open while the app is mounted and applies its
// messages to the query cache.
import { useEffect } from 'react';
import { useQueryClient } from '@tanstack/react-query';
import { applyLiveMessage } from './apply-live-message';
import { startLiveConnection } from './live-connection';
import { setLiveStatus } from './live-status';

export function useLiveStream(): void {
  const client = useQueryClient();
  useEffect(() => {
    // A browser without EventSource (or a test page) polls as before.
    if (typeof EventSource === 'undefined') {
      setLiveStatus('offline');
      return;
    }
    const stop = startLiveConnection({ onMessage: (kind, data) => applyLiveMessage(client, kind, data), onStatus: setLiveStatus });
    return () => {
      stop();
      setLiveStatus('offline');
    };
  }, [client]);
}
