// The operator's notes on devices (since when each retired device is retired).
// Whether a device is retired is the states' word: they are asked every 15 s,
// so a device the program restored by itself (it answered again) leaves the
// retired views at once.
import { useQuery } from '@tanstack/react-query';
import { annotationsQuery } from './annotations-queries';

export function useAnnotations(enabled = true) {
  return useQuery({ ...annotationsQuery(), enabled });
}
