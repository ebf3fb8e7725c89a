import { QueryClient } from '@tanstack/react-query';

/** One cache per page load. Pages keep API results in their own state; this is here for later use. */
export const queryClient = new QueryClient({
  defaultOptions: {
    queries: { staleTime: 300_000, retry: 1, refetchOnWindowFocus: false },
  },
});
