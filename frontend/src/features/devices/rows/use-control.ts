import { QueryClientContext } from '@tanstack/react-query';
import { useCallback, useContext } from 'react';
import { toast } from 'sonner';
import { controlDevice } from '@/api/client';
import type { ApiResult, ControlAnswer, ControlParams, Device, JsonObject } from '@/api/types';
import { useCardText } from '../card-text';
import { deviceKeys } from '../queries/device-queries';

type Translate = ReturnType<typeof useCardText>;

/** The page's words for a command that failed, by the answer's code. */
export function controlFailureText(t: Translate, reply: ApiResult): string {
  switch (reply.code) {
    case 504:
      return t('devices.modal.control_errors.no_answer');
    case 502:
      return t('devices.modal.control_errors.refused');
    case 429:
      return t('devices.modal.control_errors.busy');
    case 400:
      return t('devices.modal.control_errors.invalid');
    default:
      return t('devices.modal.control_failed');
  }
}

/**
 * Sends commands for one device's component. On success the answer's fresh
 * status goes into the list the page shows, so every row sees what the device
 * reports now; on failure a toast in the page's language says why. Resolves to
 * the fresh status, or null when the command failed.
 */
export function useControl(deviceId: string, componentKey: string) {
  // Rows drawn outside the page's cache (a preview, a test) still send commands.
  const client = useContext(QueryClientContext);
  const t = useCardText();
  return useCallback(
    async (method: string, params: ControlParams = {}): Promise<Record<string, unknown> | null> => {
      const reply = await controlDevice(deviceId, componentKey, method, params);
      if (reply.code !== 200 || !reply.data) {
        toast.error(controlFailureText(t, reply));
        return null;
      }
      const status = (reply.data as ControlAnswer).status;
      if (status && client) {
        client.setQueryData<Device[]>(deviceKeys.list(), (list) =>
          list?.map((d) => (d.id === deviceId ? { ...d, tamrix_status: status as JsonObject } : d)),
        );
      }
      return status ?? {};
    },
    [client, deviceId, componentKey, t],
  );
}
