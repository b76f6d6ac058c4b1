// A whole number that counts from its previous value to a new one over 0.5 s
// along the ease curve; small changes and reduced motion jump at once.

import { useEffect, useRef, useState } from "preact/hooks";
import { easeOut, reducedMotion } from "./motion";

const DURATION_MS = 500;

export function AnimatedNumber({ value, class: cls }: { value: number; class?: string }) {
  const [shown, setShown] = useState(value);
  const shownRef = useRef(value);

  useEffect(() => {
    const from = shownRef.current;
    const set = (v: number) => {
      shownRef.current = v;
      setShown(v);
    };
    if (Math.abs(value - from) < 2 || reducedMotion() || typeof requestAnimationFrame !== "function") {
      set(value);
      return;
    }
    const start = performance.now();
    let frame = requestAnimationFrame(function step(now) {
      const p = Math.min(1, (now - start) / DURATION_MS);
      set(Math.round(from + (value - from) * easeOut(p)));
      if (p < 1) frame = requestAnimationFrame(step);
    });
    return () => cancelAnimationFrame(frame);
  }, [value]);

  return <span class={cls}>{shown}</span>;
}
