// A failed API call as a value the page can word in its own language.
import type { ApiResult } from '@/api/types';

/**
 * Why a call failed: the program could not be reached (or answered with
 * something that is not its API), or it answered with an error of its own.
 */
export type FailureKind = 'unreachable' | 'server';

export class ApiFailure extends Error {
  readonly kind: FailureKind;
  readonly code: number;
  /** What the server or the transport said; shown as a detail, never as the message itself. */
  readonly detail: string;

  constructor(code: number, detail: string) {
    super(detail || `request failed (${code})`);
    this.name = 'ApiFailure';
    this.code = code;
    // Negative codes are the client's own findings: nothing of the program's API answered.
    this.kind = code < 0 ? 'unreachable' : 'server';
    this.detail = detail;
  }
}

/** The reply's data, or an ApiFailure for any reply that is not a 200 carrying data. */
export function dataOrThrow<T>(reply: ApiResult<T>): T {
  if (reply.code === 200 && reply.data !== undefined) return reply.data;
  throw new ApiFailure(reply.code === 200 ? 500 : reply.code, reply.msg ?? '');
}

export function asApiFailure(err: unknown): ApiFailure {
  if (err instanceof ApiFailure) return err;
  return new ApiFailure(-1, err instanceof Error ? err.message : String(err ?? ''));
}
