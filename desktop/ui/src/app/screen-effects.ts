// Window-wide effects: the pointer parallax of the drop zone's folders and the
// side panel's hero, and the picture the previous screen leaves behind when
// the main area switches between the drop zone and the timeline. Neither
// works while nothing happens: no timer, no repaint at rest.

import { useEffect, useRef, useState } from "preact/hooks";
import { reducedMotion } from "./motion";

// Only the two elements that lean take the values: a custom property set on
// the document would restyle the whole page on every pointer move.
const LEANING = ".drop__folders, .hero";

/** Hands the pointer's place relative to the window's centre (−0.5..0.5) to the leaning elements as --px and --py. */
export function usePointerParallax(): void {
  useEffect(() => {
    let frame = 0;
    let x = 0;
    let y = 0;
    const write = (px: number, py: number) => {
      for (const el of document.querySelectorAll<HTMLElement>(LEANING)) {
        el.style.setProperty("--px", px.toFixed(3));
        el.style.setProperty("--py", py.toFixed(3));
      }
    };
    const move = (e: PointerEvent) => {
      if (reducedMotion()) return;
      x = e.clientX / Math.max(1, innerWidth) - 0.5;
      y = e.clientY / Math.max(1, innerHeight) - 0.5;
      if (!frame) {
        frame = requestAnimationFrame(() => {
          frame = 0;
          write(x, y);
        });
      }
    };
    const leave = () => write(0, 0);
    window.addEventListener("pointermove", move);
    document.documentElement.addEventListener("pointerleave", leave);
    return () => {
      cancelAnimationFrame(frame);
      window.removeEventListener("pointermove", move);
      document.documentElement.removeEventListener("pointerleave", leave);
      write(0, 0);
    };
  }, []);
}

export interface Ghost {
  screen: "drop" | "timeline";
  html: string;
  key: number;
}

const GHOST_MS = 900;

/**
 * When the screen changes, hands back a picture of the previous one for
 * 900 ms so it can fade out above the new one. The picture is taken at the
 * change itself: the render that sees the new screen runs before the document
 * leaves the old one. Nothing with reduced motion.
 */
export function useScreenGhost(screen: "drop" | "timeline", host: () => Element | null): Ghost | null {
  const [ghost, setGhost] = useState<Ghost | null>(null);
  const previous = useRef(screen);
  const taken = useRef<Ghost | null>(null);

  if (previous.current !== screen) {
    const old = previous.current;
    previous.current = screen;
    const el = reducedMotion() ? null : host()?.querySelector(old === "drop" ? ".drop" : ".timeline");
    taken.current = el ? { screen: old, html: el.outerHTML, key: performance.now() } : null;
  }

  useEffect(() => {
    const shot = taken.current;
    taken.current = null;
    if (!shot) return;
    setGhost(shot);
    const timer = setTimeout(() => setGhost(null), GHOST_MS);
    return () => clearTimeout(timer);
  }, [screen]);

  return ghost;
}
