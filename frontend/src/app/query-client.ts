import { QueryClient } from '@tanstack/react-query';

/** The cache settings of the page; each query's own options (the device list's polling) come on top. */
export function createQueryClient(): QueryClient {
  return new QueryClient({
    defaultOptions: {
      queries: { staleTime: 300_000, retry: 1, refetchOnWindowFocus: false },
      mutations: { retry: false },
    },
  });
}

/** One cache per page load, shared by every view. */
export const queryClient = createQueryClient();
