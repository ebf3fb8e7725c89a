import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { startLiveConnection, type LiveStatus } from '../live-connection';

// A stand-in for the browser's EventSource: the test plays the server.
class FakeSource extends EventTarget {
  static readonly CONNECTING = 0;
  static readonly OPEN = 1;
  static readonly CLOSED = 2;
  static made: FakeSource[] = [];
  readyState = FakeSource.CONNECTING;
  onopen: (() => void) | null = null;
  onerror: (() => void) | null = null;
  constructor(readonly url: string) {
    super();
    FakeSource.made.push(this);
  }
  close() {
    this.readyState = FakeSource.CLOSED;
  }
  opened() {
    this.readyState = FakeSource.OPEN;
    this.onopen?.();
  }
  message(kind: string, id: string, data: unknown) {
    this.dispatchEvent(new MessageEvent(kind, { data: JSON.stringify(data), lastEventId: id }));
  }
  refused() {
    this.readyState = FakeSource.CLOSED;
    this.onerror?.();
  }
}

function fakeDocument() {
  const doc = new EventTarget() as EventTarget & { visibilityState: DocumentVisibilityState };
  doc.visibilityState = 'visible';
  const show = (state: DocumentVisibilityState) => {
    doc.visibilityState = state;
    doc.dispatchEvent(new Event('visibilitychange'));
  };
  return { doc: doc as unknown as Document, show };
}

describe('startLiveConnection', () => {
  beforeEach(() => {
    FakeSource.made = [];
    vi.stubGlobal('EventSource', FakeSource);
    vi.useFakeTimers();
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.unstubAllGlobals();
  });

  function start() {
    const { doc, show } = fakeDocument();
    const statuses: LiveStatus[] = [];
    const messages: [string, unknown][] = [];
    const stop = startLiveConnection({
      onMessage: (k, d) => messages.push([k, d]),
      onStatus: (s) => statuses.push(s),
      createSource: (u) => new FakeSource(u) as unknown as EventSource,
      doc,
      retryMs: 30_000,
    });
    return { stop, show, statuses, messages };
  }

  it('hands on messages and says when it is live', () => {
    const { statuses, messages, stop } = start();
    const s = FakeSource.made[0];
    expect(s.url).toBe('/api/stream');
    s.opened();
    s.message('devices', '11', [{ id: 'a' }]);
    s.message('scan', '12', { running: false, probed: 0, total: 0 });
    expect(statuses.at(-1)).toBe('live');
    expect(messages).toEqual([
      ['devices', [{ id: 'a' }]],
      ['scan', { running: false, probed: 0, total: 0 }],
    ]);
    stop();
    expect(s.readyState).toBe(FakeSource.CLOSED);
  });

  it('closes while the tab is hidden and resumes after the last id when shown', () => {
    const { show, statuses } = start();
    const first = FakeSource.made[0];
    first.opened();
    first.message('devices', '42', []);
    show('hidden');
    expect(first.readyState).toBe(FakeSource.CLOSED);
    expect(statuses.at(-1)).toBe('paused');
    show('visible');
    expect(FakeSource.made).toHaveLength(2);
    expect(FakeSource.made[1].url).toBe('/api/stream?last_event_id=42');
  });

  it('a refused stream falls back to polling and is asked for again later', () => {
    const { statuses } = start();
    FakeSource.made[0].refused();
    expect(statuses.at(-1)).toBe('offline');
    vi.advanceTimersByTime(29_999);
    expect(FakeSource.made).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(FakeSource.made).toHaveLength(2);
  });

  it('ignores a message that is not JSON', () => {
    const { messages } = start();
    FakeSource.made[0].dispatchEvent(new MessageEvent('devices', { data: '{nope', lastEventId: '1' }));
    expect(messages).toEqual([]);
  });
});
