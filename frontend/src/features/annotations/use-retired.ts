// Which devices are retired, and since when: the notes, and the states' flag
// where the notes have not caught up yet.
import { useMemo } from 'react';
import { useQuery } from '@tanstack/react-query';
import type { Annotations, DeviceStates } from '@/api/types';
import { annotationsQuery } from './annotations-queries';

/** The states with every device the notes call retired marked so (the notes win). */
export function withRetired(states: DeviceStates | null, notes: Annotations | undefined): DeviceStates | null {
  if (!notes || !states) return states;
  let out: DeviceStates | null = null;
  for (const [id, note] of Object.entries(notes)) {
    const s = states[id];
    if (!s || note.retired === undefined || Boolean(s.retired) === note.retired) continue;
    out ??= { ...states };
    out[id] = { ...s, retired: note.retired };
  }
  return out ?? states;
}

export function useAnnotations(enabled = true) {
  return useQuery({ ...annotationsQuery(), enabled });
}

/** The page's states with the notes' retired flags, kept the same object while nothing changes. */
export function useRetiredStates(states: DeviceStates | null, notes: Annotations | undefined): DeviceStates | null {
  return useMemo(() => withRetired(states, notes), [states, notes]);
}
