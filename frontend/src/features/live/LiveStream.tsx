// The tab's live stream as a part of the app's root: it draws nothing.
import { useLiveStream } from './use-live-stream';

export function LiveStream() {
  useLiveStream();
  return null;
}
