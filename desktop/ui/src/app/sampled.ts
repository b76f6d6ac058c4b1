// A fast-changing value (a sync's progress, its file) shown at most once per
// period: every change of the shown value is a repaint, and progress lines
// can arrive dozens of times a second. The first change after a quiet spell
// shows at once; later ones wait for the period, and the latest value wins.
// A change `urgent` says matters (a new stage) shows at once.

import { useEffect, useRef, useState } from "preact/hooks";

/** How long a change waits: 0 when it may show now. */
export function sampleDelay(lastShownAt: number, now: number, periodMs: number): number {
  return Math.max(0, lastShownAt + periodMs - now);
}

export function useSampled<T>(value: T, periodMs: number, urgent: (shown: T, next: T) => boolean = () => false): T {
  const [shown, setShown] = useState(value);
  const lastShownAt = useRef(-Infinity);
  const latest = useRef(value);
  latest.current = value;

  useEffect(() => {
    if (Object.is(value, shown)) return;
    const show = () => {
      lastShownAt.current = performance.now();
      setShown(() => latest.current);
    };
    const wait = sampleDelay(lastShownAt.current, performance.now(), periodMs);
    if (wait === 0 || urgent(shown, value)) {
      show();
      return;
    }
    const timer = setTimeout(show, wait);
    return () => clearTimeout(timer);
  }, [value, shown]);

  return shown;
}
