// The page's two actions on the server: a LAN scan and the device report.
import { useMutation, useQueryClient } from '@tanstack/react-query';
import { reportDevices, scanDevices } from '@/api/client';
import { ApiFailure } from './api-failure';
import { deviceKeys } from './device-queries';

/** What a scan request came to: it ran, or the scanner declined it and why. */
export type ScanOutcome = 'done' | 'too_frequent' | 'in_progress';

/** The scanner's answers for a scan that did not run. */
const SCAN_NOT_RUN: Record<string, ScanOutcome> = {
  'scan too frequent, please wait': 'too_frequent',
  'scan already in progress': 'in_progress',
};

export function useScanDevices() {
  const client = useQueryClient();
  return useMutation({
    mutationKey: [...deviceKeys.all, 'scan'],
    mutationFn: async (): Promise<ScanOutcome> => {
      const reply = await scanDevices();
      if (reply.code !== 200) throw new ApiFailure(reply.code, reply.msg ?? '');
      return typeof reply.data === 'string' ? (SCAN_NOT_RUN[reply.data] ?? 'done') : 'done';
    },
    onSuccess: (outcome) => {
      if (outcome === 'done') return client.invalidateQueries({ queryKey: deviceKeys.list() });
    },
  });
}

export function useSendReport() {
  return useMutation({
    mutationKey: [...deviceKeys.all, 'report'],
    mutationFn: async (email: string): Promise<void> => {
      const reply = await reportDevices(email);
      if (reply.code !== 200) throw new ApiFailure(reply.code, reply.msg ?? '');
    },
  });
}
