// The timeline's horizontal scale and the gestures that change it.
//
// `timelineScale` turns the total length, the measured view width and the
// state's zoom and scroll into pixels per second; `zoomTo` and `wheelEffect`
// answer the `view` change a zoom or a wheel asks for. x is measured in CSS
// pixels from the start of the clip area: x(t) = (t - s) * P.

import { DEFAULT_VIEW_W, HEAD_W, ZOOM_MAX, ZOOM_MIN } from "./timeline-constants";

export interface TimelineScale {
  /** Total length in seconds (at least 1). */
  T: number;
  /** Clip area width in pixels. */
  W: number;
  /** Fit scale in pixels per second. */
  F: number;
  /** Scale in use, pixels per second. */
  P: number;
  /** Largest scroll, seconds. */
  S: number;
  /** Scroll in use, seconds. */
  s: number;
}

export interface ViewChange {
  zoom?: number;
  scrollSec?: number;
}

const clamp = (v: number, lo: number, hi: number): number => Math.min(hi, Math.max(lo, v));

/**
 * `areaWidth` is the measured width of the lane area (heads included), or
 * null before the first measurement.
 */
export function timelineScale(durationSec: number, areaWidth: number | null, zoom: number, scrollSec: number): TimelineScale {
  const T = Math.max(1, Number.isFinite(durationSec) ? durationSec : 0);
  const W = areaWidth == null ? DEFAULT_VIEW_W : Math.max(0, areaWidth - HEAD_W);
  const F = Math.max(ZOOM_MIN, (W - 24) / T);
  const P = zoom > 0 ? zoom : F;
  const S = Math.max(0, T - W / P);
  const s = clamp(Number.isFinite(scrollSec) ? scrollSec : 0, 0, S);
  return { T, W, F, P, S, s };
}

export const xOf = (sc: TimelineScale, sec: number): number => (sec - sc.s) * sc.P;
export const secAt = (sc: TimelineScale, x: number): number => sc.s + x / sc.P;

/** The view change of zooming to `z` px/s around `anchor` px; back to fit at or below the fit scale. */
export function zoomTo(sc: TimelineScale, z: number, anchor: number): Required<ViewChange> {
  const zz = clamp(z, ZOOM_MIN, ZOOM_MAX);
  const scroll = sc.s + anchor / sc.P - anchor / zz;
  if (zz <= sc.F + 1e-9) return { zoom: 0, scrollSec: 0 };
  return { zoom: zz, scrollSec: Math.max(0, scroll) };
}

/**
 * The view that shows one clip: zoomed so it fills about a third of the width
 * (a sliver of a few frames becomes wide enough to see) and centred on it;
 * the whole timeline when that is already closer.
 */
export function viewAround(sc: TimelineScale, atSec: number, durationSec: number): Required<ViewChange> {
  const span = Math.max(durationSec, 0.2) * 3;
  const z = clamp(sc.W / span, ZOOM_MIN, ZOOM_MAX);
  if (z <= sc.F + 1e-9) return { zoom: 0, scrollSec: 0 };
  return { zoom: z, scrollSec: Math.max(0, atSec + durationSec / 2 - sc.W / (2 * z)) };
}

export interface WheelInput {
  deltaX: number;
  deltaY: number;
  /** 0 pixels, 1 lines, 2 pages (as the DOM reports it). */
  deltaMode?: number;
  ctrlKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
  /** Pointer x from the start of the clip area. */
  pointerX: number;
}

/** What a wheel does to the view; null leaves it to the lanes' own vertical scrolling. */
export function wheelEffect(sc: TimelineScale, w: WheelInput): ViewChange | null {
  const unit = w.deltaMode === 1 ? 16 : w.deltaMode === 2 ? sc.W : 1;
  const dx = w.deltaX * unit;
  const dy = w.deltaY * unit;
  if (w.ctrlKey || w.metaKey) {
    return zoomTo(sc, sc.P * Math.exp(-0.0025 * dy), clamp(w.pointerX, 0, sc.W));
  }
  // Some platforms already turn a Shift wheel into a horizontal one.
  const delta = w.shiftKey ? dy || dx : dx;
  if (delta === 0) return null;
  return { scrollSec: clamp(sc.s + delta / sc.P, 0, sc.S) };
}
