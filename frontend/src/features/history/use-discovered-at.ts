// When the history first saw a device, for records that carry no creation time.
import { useQuery } from '@tanstack/react-query';
import { deviceHistoryQuery, HISTORY_DAYS_MAX } from './history-queries';
import { discoveredAt } from './history-view';

/** null until known (or when not asked: `enabled` false). */
export function useDiscoveredAt(deviceId: string, enabled: boolean): number | null {
  const history = useQuery({ ...deviceHistoryQuery(deviceId, HISTORY_DAYS_MAX), enabled: enabled && deviceId !== '' });
  return history.data ? discoveredAt(history.data) : null;
}
