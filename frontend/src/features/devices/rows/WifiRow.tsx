import { memo } from 'react';
import { Cable, Wifi } from 'lucide-react';
import { useCardText } from '../card-text';
import { stopClick } from './parts';

const linkClasses = 'min-w-0 font-mono text-[10px] break-all text-muted hover-fine:text-cyan-300 focus-visible:text-cyan-300';

/** The device's own Wi-Fi network and address, linking to its web UI. */
export const WifiRow = memo(function WifiRow({ ssid, sta_ip }: { ssid: string; sta_ip: string }) {
  if (!ssid && !sta_ip) return null;
  return (
    <div data-component="wifi" className="flex items-center gap-2 border-b border-surface-2/25 py-2 last:border-b-0">
      <Wifi size={12} aria-hidden="true" className="shrink-0 text-tamrix-online" />
      <a href={`http://${sta_ip}`} target="_blank" rel="noopener noreferrer" title={sta_ip} onClick={stopClick} className={linkClasses}>
        {ssid} {sta_ip || '—'}
      </a>
    </div>
  );
});

/** A wired device: the link and its address, linking to its web UI. */
export const EthernetRow = memo(function EthernetRow({ address }: { address: string }) {
  const t = useCardText();
  return (
    <div data-component="eth" className="flex items-center gap-2 border-b border-surface-2/25 py-2 last:border-b-0">
      <Cable size={12} aria-hidden="true" className="shrink-0 text-tamrix-online" />
      <a href={`http://${address}`} target="_blank" rel="noopener noreferrer" title={address} onClick={stopClick} className={linkClasses}>
        {t('devices.dialog.network.ethernet')} {address}
      </a>
    </div>
  );
});
