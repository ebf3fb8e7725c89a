// The tab's one live stream: opened while the tab is shown, closed while it is
// hidden, resumed after the last message seen; when it cannot connect it is
// tried again now and then, and the page polls meanwhile.
import { LIVE_MESSAGE_KINDS, type LiveMessageKind } from './apply-live-message';

/** live: messages arrive; connecting: not yet (or again); offline: it could not connect; paused: the tab is hidden. */
export type LiveStatus = 'connecting' | 'live' | 'offline' | 'paused';

export const LIVE_STREAM_URL = '/api/stream';
/** A stream the program refused (all places taken, an older program) is asked for again this often. */
export const LIVE_RETRY_MS = 30_000;

export interface LiveConnectionOptions {
  onMessage: (kind: LiveMessageKind, data: unknown) => void;
  onStatus: (status: LiveStatus) => void;
  url?: string;
  retryMs?: number;
  createSource?: (url: string) => EventSource;
  doc?: Document;
}

/** Starts the stream; the returned function ends it for good. */
export function startLiveConnection(options: LiveConnectionOptions): () => void {
  const { onMessage, onStatus, url = LIVE_STREAM_URL, retryMs = LIVE_RETRY_MS, doc = document } = options;
  const create = options.createSource ?? ((u: string) => new EventSource(u));
  let source: EventSource | null = null;
  let lastId = '';
  let retry: ReturnType<typeof setTimeout> | null = null;
  let ended = false;

  const clearRetry = () => {
    if (retry !== null) clearTimeout(retry);
    retry = null;
  };
  const close = () => {
    source?.close();
    source = null;
  };
  const open = () => {
    clearRetry();
    close();
    if (ended || doc.visibilityState === 'hidden') return;
    const es = create(lastId ? `${url}?last_event_id=${encodeURIComponent(lastId)}` : url);
    source = es;
    onStatus('connecting');
    es.onopen = () => {
      if (source === es) onStatus('live');
    };
    es.onerror = () => {
      if (source !== es) return;
      onStatus('offline');
      // The browser tries again itself after a dropped stream; a refused one it gives up.
      if (es.readyState === EventSource.CLOSED) {
        close();
        retry = setTimeout(open, retryMs);
      }
    };
    for (const kind of LIVE_MESSAGE_KINDS) {
      es.addEventListener(kind, (ev) => {
        if (source !== es) return;
        const me = ev as MessageEvent<string>;
        if (me.lastEventId) lastId = me.lastEventId;
        let data: unknown;
        try {
          data = JSON.parse(me.data);
        } catch {
          return;
        }
        onStatus('live');
        onMessage(kind, data);
      });
    }
  };
  const onVisibility = () => {
    if (doc.visibilityState === 'hidden') {
      clearRetry();
      close();
      onStatus('paused');
    } else if (!source) {
      open();
    }
  };

  doc.addEventListener('visibilitychange', onVisibility);
  if (doc.visibilityState === 'hidden') onStatus('paused');
  else open();
  return () => {
    ended = true;
    doc.removeEventListener('visibilitychange', onVisibility);
    clearRetry();
    close();
  };
}
