// The current time, advanced every `period` ms while the view is open
// (the "… ago" texts and the online rule follow it without a reload).
import { useEffect, useState } from 'react';

export function useNow(period: number): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const timer = window.setInterval(() => setNow(Date.now()), period);
    return () => window.clearInterval(timer);
  }, [period]);
  return now;
}
