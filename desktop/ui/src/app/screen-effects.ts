// Window-wide effects: the pointer parallax of the drop zone's folders and the
// side panel's hero, and the picture the previous screen leaves behind when
// the main area switches between the drop zone and the timeline.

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

const CAPTURE_MS = 150;
const GHOST_MS = 900;

/**
 * Keeps a picture of the current screen (taken at most every 150 ms) and,
 * when the screen changes, hands it back for 900 ms so it can fade out above
 * the new one. Nothing with reduced motion.
 */
export function useScreenGhost(screen: "drop" | "timeline", host: () => Element | null): Ghost | null {
  const picture = useRef<{ screen: "drop" | "timeline"; html: string; at: number } | null>(null);
  const [ghost, setGhost] = useState<Ghost | null>(null);
  const previous = useRef(screen);

  // The change is seen before the new screen's first picture replaces the old one.
  useEffect(() => {
    if (previous.current === screen) return;
    previous.current = screen;
    const shot = picture.current;
    if (!shot || shot.screen === screen || reducedMotion()) return;
    setGhost({ screen: shot.screen, html: shot.html, key: shot.at });
    const timer = setTimeout(() => setGhost(null), GHOST_MS);
    return () => clearTimeout(timer);
  }, [screen]);

  useEffect(() => {
    const take = () => {
      const el = host()?.querySelector(screen === "drop" ? ".drop" : ".timeline");
      if (el) picture.current = { screen, html: el.outerHTML, at: performance.now() };
    };
    take();
    const timer = setInterval(take, CAPTURE_MS);
    return () => clearInterval(timer);
  }, [screen, host]);

  return ghost;
}
