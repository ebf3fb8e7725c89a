import { memo } from 'react';
import { Wifi } from 'lucide-react';
import { stopClick } from './parts';

/** The device's own Wi-Fi network and address, linking to its web UI. */
export const WifiRow = memo(function WifiRow({ ssid, sta_ip }: { ssid: string; sta_ip: string }) {
  if (!ssid && !sta_ip) return null;
  return (
    <div data-component="wifi" className="flex items-center gap-2 border-b border-surface-2/25 py-2 last:border-b-0">
      <Wifi size={12} aria-hidden="true" className="shrink-0 text-tamrix-online" />
      <a
        href={`http://${sta_ip}`}
        target="_blank"
        rel="noopener noreferrer"
        title={sta_ip}
        onClick={stopClick}
        className="min-w-0 truncate font-mono text-[10px] text-muted hover-fine:text-cyan-300 focus-visible:text-cyan-300"
      >
        {ssid} {sta_ip || '—'}
      </a>
    </div>
  );
});
