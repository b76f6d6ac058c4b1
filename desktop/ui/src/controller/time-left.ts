// How long a sync has left, from its progress over time. Pure: the caller
// keeps the samples and gives the clock's readings.
//
// The rate is taken over the run so far, not the last step: stages move the
// bar in jumps. Nothing is said until the estimate can mean something: at
// least 5 s run, 10 % done, and not past 98 % (the last stages are short).

export interface ProgressSample {
  atMs: number;
  progress: number;
}

const MIN_RUN_MS = 5000;
const MIN_DONE = 0.1;
const MAX_DONE = 0.98;

/** Seconds left, rounded up to 5 s, or null while no estimate means anything. */
export function timeLeftSec(start: ProgressSample, now: ProgressSample): number | null {
  const ranMs = now.atMs - start.atMs;
  const done = now.progress - start.progress;
  if (!(ranMs >= MIN_RUN_MS) || !(now.progress >= MIN_DONE) || now.progress > MAX_DONE || !(done > 0)) return null;
  const leftMs = ((1 - now.progress) * ranMs) / done;
  return Math.max(5, Math.ceil(leftMs / 5000) * 5);
}
