// The attached networks as the program lists them, for the Scan targets section.
import { useQuery } from '@tanstack/react-query';
import { getNetworks, readNetworks, type AttachedNetwork } from '@/api/settings';

export function useNetworks(): AttachedNetwork[] | null {
  const { data } = useQuery({
    queryKey: ['scan', 'networks'],
    queryFn: async () => {
      const reply = await getNetworks();
      // A program without the route lists none.
      return reply.code === 200 ? readNetworks(reply.data) : [];
    },
    retry: false,
    staleTime: 30_000,
  });
  return data ?? null;
}
