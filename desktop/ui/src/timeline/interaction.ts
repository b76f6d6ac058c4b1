// The timeline's passing interface state (context menu, tooltip, lane drag,
// keyboard focus among the clips, the lanes' scroll band, the landing glide)
// as one pure reducer, with the decisions the view's events ask for. No clock
// and no DOM here: times come in the actions, in milliseconds of the caller's
// clock; the view measures, dispatches and tells the session what comes back.

import type { TimelineClip, TimelineTrack } from "./timeline-types";
import type { DisplayLayout } from "./display-layout";
import type { LaneLayout } from "./layout";
import type { KeyEffect } from "./keys";
import type { TimelineScale, ViewChange } from "./timeline-scale";
import { moveLane } from "./lane-heads";
import { pressLaneHead, type Modifiers } from "./selection";
import { springAt } from "./spring";
import { LANE_STEP, SCRUB_EDGE } from "./timeline-constants";

export interface MenuState {
  left: number;
  top: number;
  clipId: string;
}

export interface TipState {
  id: string;
  centreX: number;
  y: number;
  below: boolean;
}

export interface DragState {
  id: string;
  startY: number;
  dy: number;
  /** Past the few pixels that tell a drag from a click. */
  moving: boolean;
  mods: Modifiers;
}

/** Clips glide from where their files were shown (by path) to their synced places. */
export interface Landing {
  from: ReadonlyMap<string, number>;
  startMs: number;
  /** Spring progress 0..1. */
  k: number;
}

export interface InteractionState {
  menu: MenuState | null;
  tip: TipState | null;
  /** When the last tooltip closed: one asked for soon after shows at once. */
  tipClosedAtMs: number;
  drag: DragState | null;
  /** The clip the keyboard is on, and whether the clips hold the focus (its ring shows only then). */
  focusId: string | null;
  clipsFocused: boolean;
  /** The lanes' vertical scroll window: lanes outside it are painted when they come into view. */
  band: { top: number; height: number };
  landing: Landing | null;
}

export const initialInteraction: InteractionState = Object.freeze({
  menu: null,
  tip: null,
  tipClosedAtMs: -Infinity,
  drag: null,
  focusId: null,
  clipsFocused: false,
  band: Object.freeze({ top: 0, height: 4000 }),
  landing: null,
});

export type InteractionAction =
  | { type: "menuOpen"; menu: MenuState; atMs: number }
  | { type: "menuClose" }
  | { type: "tipShow"; tip: TipState | null }
  | { type: "tipHide"; atMs: number }
  /** The window lost the focus: menu and tooltip close. */
  | { type: "blur"; atMs: number }
  | { type: "dragStart"; id: string; y: number; mods: Modifiers }
  | { type: "dragMove"; y: number }
  | { type: "dragEnd" }
  | { type: "focusClip"; id: string | null }
  | { type: "clipsFocused"; focused: boolean }
  | { type: "band"; top: number; height: number }
  | { type: "landingStart"; from: ReadonlyMap<string, number>; atMs: number }
  | { type: "landingTick"; atMs: number };

export const LAND_SEC = 0.7;
const LAND_BOUNCE = 0.12;
export const TIP_DELAY_MS = 500;
const TIP_WARM_MS = 350;
/** Pointer travel that turns a press on a lane head into a drag. */
const DRAG_START_PX = 4;

const hideTip = (s: InteractionState, atMs: number): InteractionState =>
  s.tip ? { ...s, tip: null, tipClosedAtMs: atMs } : s;

export function interactionReducer(s: InteractionState, a: InteractionAction): InteractionState {
  switch (a.type) {
    case "menuOpen":
      return { ...hideTip(s, a.atMs), menu: a.menu };
    case "menuClose":
      return s.menu ? { ...s, menu: null } : s;
    case "tipShow":
      return s.menu || s.tip === a.tip ? s : { ...s, tip: a.tip };
    case "tipHide":
      return hideTip(s, a.atMs);
    case "blur": {
      const hidden = hideTip(s, a.atMs);
      return hidden.menu ? { ...hidden, menu: null } : hidden;
    }
    case "dragStart":
      return { ...s, drag: { id: a.id, startY: a.y, dy: 0, moving: false, mods: a.mods } };
    case "dragMove": {
      const d = s.drag;
      if (!d) return s;
      const dy = a.y - d.startY;
      if (!d.moving && Math.abs(dy) < DRAG_START_PX) return s;
      return { ...s, drag: { ...d, dy, moving: true } };
    }
    case "dragEnd":
      return s.drag ? { ...s, drag: null } : s;
    case "focusClip":
      return s.focusId === a.id ? s : { ...s, focusId: a.id };
    case "clipsFocused":
      return s.clipsFocused === a.focused ? s : { ...s, clipsFocused: a.focused };
    case "band":
      return s.band.top === a.top && s.band.height === a.height ? s : { ...s, band: { top: a.top, height: a.height } };
    case "landingStart":
      return { ...s, landing: { from: a.from, startMs: a.atMs, k: 0 } };
    case "landingTick": {
      const l = s.landing;
      if (!l) return s;
      const t = (a.atMs - l.startMs) / 1000;
      return { ...s, landing: t >= LAND_SEC ? null : { ...l, k: springAt(t, LAND_SEC, LAND_BOUNCE) } };
    }
    default:
      return s;
  }
}

/** What a new hover asks of the tooltip: hidden, left as it is under an open menu, shown now (warm) or after a pause. */
export function hoverTip(s: InteractionState, id: string | null, nowMs: number): "hide" | "none" | "now" | "later" {
  if (id === null) return "hide";
  if (s.menu) return "none";
  return s.tip !== null || nowMs - s.tipClosedAtMs < TIP_WARM_MS ? "now" : "later";
}

/** Where a lane being dragged would land within its group. */
export function dragTarget(lane: LaneLayout, dy: number, groupSize: number): number {
  return Math.max(0, Math.min(groupSize - 1, Math.round(lane.groupRow + dy / LANE_STEP)));
}

const groupSize = (lanes: readonly LaneLayout[], lane: LaneLayout) => lanes.filter((l) => l.group === lane.group).length;

/**
 * Each lane's vertical offset while a lane is dragged: the dragged lane follows
 * the pointer, the lanes between its place and its target step aside by one.
 *   rows a b c, b dragged one row down -> b +dy, c -LANE_STEP
 */
export function laneOffsets(lanes: readonly LaneLayout[], drag: DragState | null): Map<string, number> {
  const out = new Map<string, number>();
  const dragged = drag?.moving ? lanes.find((l) => l.track.id === drag.id) : undefined;
  if (!dragged) return out;
  const to = dragTarget(dragged, drag!.dy, groupSize(lanes, dragged));
  const from = dragged.groupRow;
  for (const lane of lanes) {
    if (lane.group !== dragged.group) continue;
    if (lane === dragged) out.set(lane.track.id, drag!.dy);
    else if (from < to && lane.groupRow > from && lane.groupRow <= to) out.set(lane.track.id, -LANE_STEP);
    else if (from > to && lane.groupRow < from && lane.groupRow >= to) out.set(lane.track.id, LANE_STEP);
  }
  return out;
}

export type HeadRelease = { kind: "select"; ids: string[] } | { kind: "reorder"; tracks: TimelineTrack[] } | null;

/** A lane head let go: a click selects the lane's clips, a drag moves the lane within its group. */
export function headRelease(
  drag: DragState | null,
  lane: LaneLayout,
  lanes: readonly LaneLayout[],
  tracks: readonly TimelineTrack[],
  selection: readonly string[],
): HeadRelease {
  if (!drag) return null;
  if (!drag.moving) return { kind: "select", ids: pressLaneHead(selection, lane.clipIds, drag.mods) };
  const next = moveLane(tracks, lane.track.id, dragTarget(lane, drag.dy, groupSize(lanes, lane)));
  return next ? { kind: "reorder", tracks: next } : null;
}

/** The clips the menu's remove takes: the selection when the clip is in it, else the clip alone. */
export function menuTargets(selection: readonly string[], clipId: string): string[] {
  return selection.length > 0 && selection.includes(clipId) ? [...selection] : [clipId];
}

/** What the session is told for a window-wide key; `closeMenu` when the key also closes the menu. */
export type SessionCommand =
  | { kind: "view"; view: ViewChange }
  | { kind: "playhead"; sec: number | null }
  | { kind: "select"; ids: string[] }
  | { kind: "remove"; ids: string[] }
  | { kind: "undo" }
  | { kind: "redo" };

export function keyCommands(effect: KeyEffect, selection: readonly string[], shownIds: () => string[]): { commands: SessionCommand[]; closeMenu: boolean } {
  switch (effect.kind) {
    case "view":
      return { commands: [{ kind: "view", view: effect.view }], closeMenu: false };
    case "playhead": {
      const commands: SessionCommand[] = [{ kind: "playhead", sec: effect.sec }];
      if (effect.scrollSec !== undefined) commands.push({ kind: "view", view: { scrollSec: effect.scrollSec } });
      return { commands, closeMenu: false };
    }
    case "escape": {
      const commands: SessionCommand[] = [{ kind: "playhead", sec: null }];
      if (selection.length) commands.push({ kind: "select", ids: [] });
      return { commands, closeMenu: true };
    }
    case "remove":
      return { commands: [{ kind: "remove", ids: effect.ids }], closeMenu: false };
    case "undo":
    case "redo":
      return { commands: [{ kind: effect.kind }], closeMenu: false };
    case "selectAll":
      return { commands: [{ kind: "select", ids: shownIds() }], closeMenu: false };
  }
}

/** The settled layout with each clip part of the way from where its file was shown. */
export function landedLayout(settled: DisplayLayout, landing: Landing | null): DisplayLayout {
  if (!landing) return settled;
  const clips = settled.clips.map((c: TimelineClip) => {
    const from = landing.from.get(c.path);
    return from === undefined ? c : { ...c, atSec: from + (c.atSec - from) * landing.k };
  });
  return { ...settled, clips };
}

/** Where each file's first clip is shown, by path: where a landing starts from. */
export function shownPlaces(clips: readonly TimelineClip[]): Map<string, number> {
  const m = new Map<string, number>();
  for (const c of clips) if (!m.has(c.path)) m.set(c.path, c.atSec);
  return m;
}

/** Within (or a lane next to) the lanes' scroll window. */
export function laneShown(top: number, band: { top: number; height: number }): boolean {
  return top < band.top + band.height + LANE_STEP && top + LANE_STEP > band.top - LANE_STEP;
}

/** The playhead under a pointer `x` px into the clip area, held within the view and the timeline. */
export function playheadAt(sc: TimelineScale, x: number): number {
  const xx = Math.max(0, Math.min(sc.W, x));
  return Math.max(0, Math.min(sc.T, sc.s + xx / sc.P));
}

/** While scrubbing near an edge of the view: the scroll one frame moves to, or null when it stays. */
export function scrubEdgeScroll(sc: TimelineScale, pointerX: number): number | null {
  let into = 0;
  if (pointerX < SCRUB_EDGE) into = pointerX - SCRUB_EDGE;
  else if (pointerX > sc.W - SCRUB_EDGE) into = pointerX - (sc.W - SCRUB_EDGE);
  if (into === 0) return null;
  const scroll = Math.max(0, Math.min(sc.S, sc.s + (into * 0.4) / sc.P));
  return scroll !== sc.s ? scroll : null;
}
