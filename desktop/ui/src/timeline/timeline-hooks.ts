// The timeline view's bindings to the page that need no pointer: the
// interaction state with a synchronous latest value, the lane area's width,
// pixel ratio, theme colours and scroll band, the landing's frames, the lanes'
// glide to new places, and a press outside the open menu. Decisions are the
// interaction module's; these only measure, time and dispatch.

import type { RefObject } from "preact";
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import { documentClipColors, type ClipColors } from "./canvas-colors";
import type { DisplayLayout } from "./display-layout";
import { initialInteraction, interactionReducer, shownPlaces, type InteractionAction, type InteractionState } from "./interaction";
import type { LaneLayout } from "./layout";
import { springSamples } from "./spring";

export type Dispatch = (action: InteractionAction) => void;

export const reducedMotion = (): boolean =>
  typeof matchMedia === "function" && matchMedia("(prefers-reduced-motion: reduce)").matches;

/**
 * The interaction state as rendered, its dispatch, and its latest value:
 * pointer events can follow each other before a render.
 */
export function useInteraction(): [InteractionState, Dispatch, () => InteractionState] {
  const latest = useRef(initialInteraction);
  const [state, setState] = useState(initialInteraction);
  const dispatch = useCallback((action: InteractionAction) => {
    const next = interactionReducer(latest.current, action);
    if (next === latest.current) return;
    latest.current = next;
    setState(next);
  }, []);
  const read = useCallback(() => latest.current, []);
  return [state, dispatch, read];
}

/** The lane area's width (null before it is laid out), the pixel ratio and the clip colours, kept current. */
export function useLaneArea(lanesRef: RefObject<HTMLDivElement>, dispatch: Dispatch) {
  const [areaWidth, setAreaWidth] = useState<number | null>(null);
  const [dpr, setDpr] = useState(() => (typeof devicePixelRatio === "number" && devicePixelRatio > 0 ? devicePixelRatio : 1));
  const [colors, setColors] = useState<ClipColors>(() => documentClipColors());
  const bandFrame = useRef(0);
  const readBand = () => {
    const el = lanesRef.current;
    if (el) dispatch({ type: "band", top: el.scrollTop, height: el.clientHeight });
  };
  useLayoutEffect(() => {
    const el = lanesRef.current;
    if (!el) return;
    const measure = () => {
      // An area not laid out yet (hidden, or no layout engine) keeps the default width.
      if (el.clientWidth > 0) setAreaWidth(el.clientWidth);
      readBand();
    };
    measure();
    const ro = typeof ResizeObserver === "function" ? new ResizeObserver(measure) : null;
    ro?.observe(el);
    const onResize = () => {
      measure();
      setDpr(devicePixelRatio > 0 ? devicePixelRatio : 1);
    };
    addEventListener("resize", onResize);
    const recolor = () =>
      setColors((old) => {
        const next = documentClipColors();
        return next.key === old.key ? old : next;
      });
    const mo = new MutationObserver(recolor);
    mo.observe(document.documentElement, { attributes: true, attributeFilter: ["data-theme", "style", "class"] });
    return () => {
      ro?.disconnect();
      mo.disconnect();
      removeEventListener("resize", onResize);
    };
  }, []);
  useEffect(() => () => cancelAnimationFrame(bandFrame.current), []);
  /** The lanes scrolled: the band is read once per frame. */
  const onScroll = () => {
    if (bandFrame.current) return;
    bandFrame.current = requestAnimationFrame(() => {
      bandFrame.current = 0;
      readBand();
    });
  };
  return { areaWidth, dpr, colors, onScroll };
}

/**
 * Landing: when a sync lands, clips glide from where their files were shown
 * before it to their synced places, one reducer tick per frame.
 */
export function useLanding(landing: boolean, settled: DisplayLayout, gliding: InteractionState["landing"], dispatch: Dispatch) {
  const shownAt = useRef(new Map<string, number>());
  const seen = useRef(false);
  useLayoutEffect(() => {
    if (landing && !seen.current && !reducedMotion() && shownAt.current.size > 0) {
      dispatch({ type: "landingStart", from: shownAt.current, atMs: performance.now() });
    }
    seen.current = landing;
  }, [landing]);
  useEffect(() => {
    if (!gliding) return;
    const id = requestAnimationFrame(() => dispatch({ type: "landingTick", atMs: performance.now() }));
    return () => cancelAnimationFrame(id);
  }, [gliding]);
  useEffect(() => {
    if (gliding || landing) return;
    shownAt.current = shownPlaces(settled.clips);
  }, [settled, gliding, landing]);
}

/** Lanes glide to new places (FLIP with a sampled spring); answers the lane elements' ref callback. */
export function useLaneGlide(lanes: readonly LaneLayout[]) {
  const laneEls = useRef(new Map<string, HTMLDivElement>());
  const laneTops = useRef(new Map<string, number>());
  useLayoutEffect(() => {
    const before = laneTops.current;
    const after = new Map<string, number>();
    const motion = !reducedMotion();
    const samples = motion ? springSamples(0.45, 0.15) : [];
    for (const lane of lanes) {
      after.set(lane.track.id, lane.top);
      const old = before.get(lane.track.id);
      const el = laneEls.current.get(lane.track.id);
      if (!motion || old === undefined || old === lane.top || !el || typeof el.animate !== "function") continue;
      const from = old - lane.top;
      el.animate(
        samples.map((v) => ({ transform: `translateY(${(from * (1 - v)).toFixed(2)}px)` })),
        { duration: 450, easing: "linear" },
      );
    }
    laneTops.current = after;
  }, [lanes.map((l) => l.track.id + ":" + l.top).join(",")]);
  return (id: string, el: HTMLDivElement | null) => {
    if (el) laneEls.current.set(id, el);
    else laneEls.current.delete(id);
  };
}

/** The open menu closes on a press outside it. */
export function useMenuOutsidePress(open: boolean, dispatch: Dispatch) {
  useEffect(() => {
    if (!open) return;
    const onDown = (e: PointerEvent) => {
      const el = e.target as Element | null;
      if (!el || !el.closest || !el.closest(".menu")) dispatch({ type: "menuClose" });
    };
    addEventListener("pointerdown", onDown, true);
    return () => removeEventListener("pointerdown", onDown, true);
  }, [open]);
}
