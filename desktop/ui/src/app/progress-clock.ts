// One clock for what moves while a sync or an export runs: the progress
// blocks, the percentage, the stage, the bar and the orb's ring all change on
// its ticks. In a window drawn in software every change is a repaint of the
// whole window, so changes that land on the same tick cost one repaint, not
// one each. The clock runs only while something waits for it.

import { useEffect, useRef, useState } from "preact/hooks";

/** One repaint a second at most while a sync runs: under a software-drawn
 * window at 2.5 a second the web process's painting was most of its cost. */
export const PROGRESS_TICK_MS = 1000;

const listeners = new Set<() => void>();
let timer: ReturnType<typeof setInterval> | null = null;

/** Calls `listener` on every tick until the returned stop is called. */
export function onProgressTick(listener: () => void): () => void {
  const entry = () => listener();
  listeners.add(entry);
  timer ??= setInterval(() => {
    for (const l of [...listeners]) l();
  }, PROGRESS_TICK_MS);
  return () => {
    listeners.delete(entry);
    if (listeners.size === 0 && timer !== null) {
      clearInterval(timer);
      timer = null;
    }
  };
}

/**
 * A fast-changing value (a sync's progress, its file) as of the clock's last
 * tick: a change waits for the next tick and the latest value wins. A change
 * `urgent` says matters (a new stage, a new run) shows at once.
 */
export function useTicked<T>(value: T, urgent: (shown: T, next: T) => boolean = () => false): T {
  const [shown, setShown] = useState(value);
  const latest = useRef(value);
  latest.current = value;
  const pending = !Object.is(value, shown);
  const now = pending && urgent(shown, value);

  useEffect(() => {
    if (now) setShown(() => latest.current);
  }, [now, value]);

  // Subscribed while a change waits, not on every change: a value changing
  // faster than the clock must not keep restarting it.
  useEffect(() => {
    if (!pending || now) return;
    return onProgressTick(() => setShown(() => latest.current));
  }, [pending, now]);

  return now ? value : shown;
}
