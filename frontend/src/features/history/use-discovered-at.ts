// When the history first saw a device, for records that carry no creation time.
import { useQuery } from '@tanstack/react-query';
import { deviceHistoryQuery } from './history-queries';
import { discoveredAt } from './history-view';

/** null until known (or when not asked: `enabled` false). */
export function useDiscoveredAt(deviceId: string, enabled: boolean): number | null {
  const history = useQuery({ ...deviceHistoryQuery(deviceId, 30), enabled: enabled && deviceId !== '' });
  return history.data ? discoveredAt(history.data) : null;
}
