// Who the program is: asked once, since a running program never changes its build.
import { queryOptions } from '@tanstack/react-query';
import { getBuildInfo } from '@/api/client';
import { dataOrThrow } from './api-failure';

export const buildKeys = { info: () => ['build', 'info'] as const };

export function buildInfoQuery() {
  return queryOptions({
    queryKey: buildKeys.info(),
    queryFn: async () => dataOrThrow(await getBuildInfo()),
    retry: false,
    staleTime: Infinity,
  });
}
