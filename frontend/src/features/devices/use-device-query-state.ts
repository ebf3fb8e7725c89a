// The page's choices (search, filter, sort, view), kept in the address.
import { useCallback, useEffect, useRef, useState } from 'react';
import { useSearchParams } from 'react-router';
import { readDeviceQuery, writeDeviceQuery, type DeviceQuery } from './device-query';

/**
 * The choices live in component state first and the address follows. The
 * router applies address changes later, in a transition; a search box that
 * showed the address would lose keys typed faster than that (a scanner types
 * a whole id at once). An address that changes by itself (back, forward, a
 * link) is taken over; the page's own writes, arriving late, are not.
 */
export function useDeviceQueryState(): [DeviceQuery, (change: Partial<DeviceQuery>) => void] {
  const [params, setParams] = useSearchParams();
  const paramsText = params.toString();
  const [query, setQueryState] = useState(() => readDeviceQuery(params));
  const latest = useRef(query);
  // Addresses this page wrote that the router has not shown yet.
  const written = useRef(new Set<string>());

  useEffect(() => {
    if (written.current.has(paramsText)) {
      if (paramsText === writeDeviceQuery(latest.current).toString()) written.current.clear();
      return;
    }
    written.current.clear();
    if (paramsText === writeDeviceQuery(latest.current).toString()) return;
    const next = readDeviceQuery(new URLSearchParams(paramsText));
    latest.current = next;
    setQueryState(next);
  }, [paramsText]);

  const setQuery = useCallback(
    (change: Partial<DeviceQuery>) => {
      const next = { ...latest.current, ...change };
      latest.current = next;
      setQueryState(next);
      const p = writeDeviceQuery(next);
      written.current.add(p.toString());
      setParams(p, { replace: true });
    },
    [setParams],
  );
  return [query, setQuery];
}
