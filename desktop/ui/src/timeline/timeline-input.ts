// The timeline's input: pointer on the lanes, the ruler and the lane heads,
// the keyboard among the clips, window-wide keys, the wheel and focus loss.
// Each handler hit-tests against the latest layout, asks the pure gesture
// rules (selection, keys, interaction) what follows, and dispatches it to the
// interaction state or tells the session through the view's callbacks.

import type { RefObject } from "preact";
import { useEffect, useMemo, useRef } from "preact/hooks";
import type { TimelineClip } from "./timeline-types";
import type { TimelineViewProps } from "./timeline-props";
import { clipAt, type ClipRect, type LaneLayout, type TimelineLayout } from "./layout";
import { pressBackground, pressClip, pressLaneHead, type Modifiers } from "./selection";
import { keyEffect, keyTargetTakesText } from "./keys";
import { FOCUS_KEYS, nextFocusedClip, type FocusKey } from "./clip-focus";
import { wheelEffect } from "./timeline-scale";
import { menuPlace, tooltipPlace } from "./clip-details";
import {
  headRelease,
  hoverTip,
  keyCommands,
  playheadAt,
  scrubEdgeScroll,
  TIP_DELAY_MS,
  type InteractionState,
  type SessionCommand,
  type TipState,
} from "./interaction";
import type { LaneHandlers } from "./lane-row";
import type { Dispatch } from "./timeline-hooks";
import { CLIP_H, CLIP_TOP, HEAD_W } from "./timeline-constants";

/** What the handlers read at the time of an event. */
export interface Live {
  props: TimelineViewProps;
  layout: TimelineLayout;
  /** The clips as shown (during a landing, where they glide). */
  shown: readonly TimelineClip[];
}

interface InputDeps {
  rootRef: RefObject<HTMLDivElement>;
  lanesRef: RefObject<HTMLDivElement>;
  live: RefObject<Live>;
  dispatch: Dispatch;
  ui: () => InteractionState;
  laneElement(id: string, el: HTMLDivElement | null): void;
}

const mods = (e: { shiftKey: boolean; ctrlKey: boolean; metaKey: boolean }): Modifiers => ({
  shiftKey: e.shiftKey,
  ctrlKey: e.ctrlKey,
  metaKey: e.metaKey,
});

function tell(p: TimelineViewProps, commands: SessionCommand[]) {
  for (const c of commands) {
    if (c.kind === "view") p.onView(c.view);
    else if (c.kind === "playhead") p.onPlayhead(c.sec);
    else if (c.kind === "select") p.onSelect(c.ids);
    else if (c.kind === "remove") p.onRemove(c.ids);
    else if (c.kind === "undo") p.onUndo();
    else p.onRedo();
  }
}

const capture = (el: Element, pointerId: number) => {
  try {
    el.setPointerCapture(pointerId);
  } catch {
    // A synthetic or already-ended pointer cannot be captured; the gesture still ends on release.
  }
};

export function useTimelineInput({ rootRef, lanesRef, live, dispatch, ui, laneElement }: InputDeps) {
  const now = () => performance.now();
  const latest = () => live.current!;

  // --- tooltip: shown after a pause, at once while one was just showing ---------------------------
  const tipTimer = useRef<number | undefined>(undefined);
  function hideTip() {
    clearTimeout(tipTimer.current);
    tipTimer.current = undefined;
    dispatch({ type: "tipHide", atMs: now() });
  }
  function tipFor(id: string): TipState | null {
    const l = latest().layout;
    const lanesEl = lanesRef.current;
    if (!lanesEl) return null;
    for (const lane of l.lanes) {
      const r = lane.rects.find((rr) => rr.id === id);
      const body = lanesEl.querySelector(`.lane[data-lane="${CSS.escape(lane.track.id)}"] .lane__body`);
      if (!r || !body) continue;
      const box = body.getBoundingClientRect();
      const left = Math.max(r.x0, 0);
      const right = Math.min(r.x1, l.scale.W);
      return { id, ...tooltipPlace({ left: box.left + left, top: box.top + CLIP_TOP, width: right - left, height: CLIP_H }, innerWidth) };
    }
    return null;
  }
  function hoverChanged(id: string | null) {
    clearTimeout(tipTimer.current);
    const decision = hoverTip(ui(), id, now());
    if (decision === "hide") hideTip();
    else if (decision === "now") dispatch({ type: "tipShow", tip: tipFor(id!) });
    else if (decision === "later") tipTimer.current = window.setTimeout(() => dispatch({ type: "tipShow", tip: tipFor(id!) }), TIP_DELAY_MS);
  }
  useEffect(() => () => clearTimeout(tipTimer.current), []);

  const openMenu = (x: number, y: number, clipId: string) => {
    clearTimeout(tipTimer.current);
    dispatch({ type: "menuOpen", menu: { ...menuPlace(x, y, innerWidth, innerHeight), clipId }, atMs: now() });
  };

  // --- window-wide keys, wheel, focus loss --------------------------------------------------------
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const { props: p, layout: l } = latest();
      if (p.keysBlocked || keyTargetTakesText(e.target)) return;
      const effect = keyEffect(e, { scale: l.scale, fps: l.fps, playheadSec: p.playheadSec, selection: p.selection, phase: p.phase });
      if (!effect) return;
      e.preventDefault();
      const { commands, closeMenu } = keyCommands(effect, p.selection, () => latest().shown.map((c) => c.id));
      tell(p, commands);
      if (closeMenu) dispatch({ type: "menuClose" });
    };
    const onBlur = () => {
      clearTimeout(tipTimer.current);
      dispatch({ type: "blur", atMs: now() });
      if (latest().props.hover !== null) latest().props.onHover(null);
    };
    const onVisibility = () => {
      if (document.hidden) onBlur();
    };
    const root = rootRef.current;
    const onWheel = (e: WheelEvent) => {
      const { props: p, layout: l } = latest();
      const x = e.clientX - root!.getBoundingClientRect().left - HEAD_W;
      const change = wheelEffect(l.scale, { deltaX: e.deltaX, deltaY: e.deltaY, deltaMode: e.deltaMode, ctrlKey: e.ctrlKey, metaKey: e.metaKey, shiftKey: e.shiftKey, pointerX: x });
      if (!change) return;
      e.preventDefault();
      p.onView(change);
    };
    addEventListener("keydown", onKey);
    addEventListener("blur", onBlur);
    document.addEventListener("visibilitychange", onVisibility);
    root?.addEventListener("wheel", onWheel, { passive: false });
    return () => {
      removeEventListener("keydown", onKey);
      removeEventListener("blur", onBlur);
      document.removeEventListener("visibilitychange", onVisibility);
      root?.removeEventListener("wheel", onWheel);
    };
  }, []);

  // --- scrub: the playhead follows the pointer; near an edge the view scrolls each frame ----------
  const scrub = useRef<{ pointerX: number; raf: number } | null>(null);
  function areaX(clientX: number): number {
    const root = rootRef.current;
    return root ? clientX - root.getBoundingClientRect().left - HEAD_W : -1;
  }
  function startScrub(e: PointerEvent, el: Element) {
    const x = areaX(e.clientX);
    latest().props.onPlayhead(playheadAt(latest().layout.scale, x));
    capture(el, e.pointerId);
    const tick = () => {
      const s = scrub.current;
      if (!s) return;
      const { props: p, layout: l } = latest();
      const scroll = scrubEdgeScroll(l.scale, s.pointerX);
      if (scroll !== null) {
        p.onView({ scrollSec: scroll });
        p.onPlayhead(playheadAt({ ...l.scale, s: scroll }, s.pointerX));
      }
      s.raf = requestAnimationFrame(tick);
    };
    scrub.current = { pointerX: x, raf: requestAnimationFrame(tick) };
  }
  function moveScrub(e: PointerEvent): boolean {
    const s = scrub.current;
    if (!s) return false;
    s.pointerX = areaX(e.clientX);
    latest().props.onPlayhead(playheadAt(latest().layout.scale, s.pointerX));
    return true;
  }
  function endScrub() {
    const s = scrub.current;
    if (!s) return;
    cancelAnimationFrame(s.raf);
    scrub.current = null;
  }
  useEffect(() => endScrub, []);

  // --- pointer on the lanes: hit testing, selection, hover, menu ----------------------------------
  function hitAt(e: { target: EventTarget | null; clientX: number; clientY: number }): { rect: ClipRect | null; x: number } {
    const x = areaX(e.clientX);
    const el = (e.target as Element | null)?.closest?.(".lane") as HTMLElement | null;
    const id = el?.dataset.lane;
    const lane = id ? latest().layout.lanes.find((l) => l.track.id === id) : undefined;
    const body = el?.querySelector(".lane__body");
    if (!lane || !body || x < 0 || x > latest().layout.scale.W) return { rect: null, x };
    return { rect: clipAt(lane, x, e.clientY - body.getBoundingClientRect().top, CLIP_TOP, CLIP_H), x };
  }
  function setHover(id: string | null) {
    const p = latest().props;
    if (id === p.hover) return;
    p.onHover(id);
    hoverChanged(id);
  }

  /** Brings the keyboard's clip into view: scrolled to in time, its lane into the lanes' window. */
  function focusOn(id: string | null) {
    dispatch({ type: "focusClip", id });
    const { props: p, layout: l } = latest();
    const clip = id === null ? undefined : l.clipsById.get(id);
    if (!clip) return;
    const viewSec = l.scale.W / l.scale.P;
    if (clip.atSec < l.scale.s || clip.atSec > l.scale.s + viewSec * 0.9) {
      p.onView({ scrollSec: Math.max(0, Math.min(l.scale.S, clip.atSec - viewSec * 0.1)) });
    }
    lanesRef.current?.querySelector(`.lane[data-lane="${CSS.escape(clip.trackId)}"]`)?.scrollIntoView?.({ block: "nearest" });
  }
  /** Each lane's shown clips in time order, top lane first. */
  function focusLanes() {
    const l = latest().layout;
    return l.lanes.map((lane) =>
      lane.clipIds
        .map((id) => l.clipsById.get(id))
        .filter((c): c is TimelineClip => c !== undefined)
        .sort((a, b) => a.atSec - b.atSec),
    );
  }

  const lanes = {
    down(e: PointerEvent) {
      if ((e.target as Element).closest?.(".lane__head")) return;
      const p = latest().props;
      const hit = hitAt(e);
      if (hit.x < 0) return;
      if (hit.rect) {
        const next = pressClip(p.selection, hit.rect.clip, e.button, mods(e), latest().shown);
        if (next) p.onSelect(next);
        return;
      }
      if (e.button !== 0) return;
      const cleared = pressBackground(p.selection, mods(e));
      if (cleared) p.onSelect(cleared);
      startScrub(e, e.currentTarget as Element);
    },
    move(e: PointerEvent) {
      if (moveScrub(e)) return;
      setHover(hitAt(e).rect?.id ?? null);
    },
    leave() {
      if (!scrub.current) setHover(null);
    },
    contextMenu(e: MouseEvent) {
      e.preventDefault();
      const hit = hitAt(e);
      if (!hit.rect) return;
      const p = latest().props;
      if (!p.selection.includes(hit.rect.id)) p.onSelect([hit.rect.id]);
      openMenu(e.clientX, e.clientY, hit.rect.id);
    },
    focus() {
      dispatch({ type: "clipsFocused", focused: true });
      const id = ui().focusId;
      if (id === null || !latest().layout.clipsById.has(id)) focusOn(nextFocusedClip(focusLanes(), null, "Home"));
    },
    blur: () => dispatch({ type: "clipsFocused", focused: false }),
    key(e: KeyboardEvent) {
      if (e.target !== e.currentTarget || e.altKey) return;
      const { props: p, layout: l } = latest();
      const focusId = ui().focusId;
      if (FOCUS_KEYS.has(e.key) && !e.ctrlKey && !e.metaKey && !e.shiftKey) {
        e.preventDefault();
        e.stopPropagation();
        focusOn(nextFocusedClip(focusLanes(), focusId, e.key as FocusKey));
        return;
      }
      if (focusId === null || !l.clipsById.has(focusId)) return;
      if (e.key === "Enter" || e.key === " ") {
        // As a click: the clip alone, or added to (taken from) the selection with Ctrl or Cmd.
        e.preventDefault();
        e.stopPropagation();
        const add = e.ctrlKey || e.metaKey || e.shiftKey;
        const has = p.selection.includes(focusId);
        p.onSelect(add ? (has ? p.selection.filter((x) => x !== focusId) : [...p.selection, focusId]) : [focusId]);
        return;
      }
      if (e.key === "ContextMenu" || (e.key === "F10" && e.shiftKey)) {
        e.preventDefault();
        e.stopPropagation();
        const ring = lanesRef.current?.querySelector(".clip-focus")?.getBoundingClientRect();
        if (!ring) return;
        if (!p.selection.includes(focusId)) p.onSelect([focusId]);
        openMenu(ring.left + 8, ring.bottom, focusId);
      }
    },
  };

  const ruler = {
    down(e: PointerEvent) {
      if (e.button === 0) startScrub(e, e.currentTarget as Element);
    },
    move: (e: PointerEvent) => void moveScrub(e),
    end: endScrub,
  };

  // --- lane heads: select on click, reorder on drag ------------------------------------------------
  // Lane rows are memoised: take the lane's latest layout by its id.
  const latestLane = (lane: LaneLayout): LaneLayout => latest().layout.lanes.find((l) => l.track.id === lane.track.id) ?? lane;
  const heads = useRef<LaneHandlers>(null!);
  heads.current = {
    headDown(e, lane) {
      if (e.button !== 0) return;
      capture(e.currentTarget as Element, e.pointerId);
      dispatch({ type: "dragStart", id: lane.track.id, y: e.clientY, mods: mods(e) });
    },
    headMove: (e) => dispatch({ type: "dragMove", y: e.clientY }),
    headUp(given) {
      const lane = latestLane(given);
      const drag = ui().drag;
      dispatch({ type: "dragEnd" });
      const { props: p, layout: l } = latest();
      const release = headRelease(drag, lane, l.lanes, p.tracks, p.selection);
      if (release?.kind === "select") p.onSelect(release.ids);
      else if (release?.kind === "reorder") p.onReorderTracks(release.tracks);
    },
    headCancel: () => dispatch({ type: "dragEnd" }),
    headKey(e, given) {
      if (e.key !== "Enter" && e.key !== " ") return;
      e.preventDefault();
      e.stopPropagation();
      const p = latest().props;
      p.onSelect(pressLaneHead(p.selection, latestLane(given).clipIds, mods(e)));
    },
    laneElement,
  };
  // One object for the life of the view, so lane rows stay memoised.
  const laneHandlers = useMemo<LaneHandlers>(
    () => ({
      headDown: (e, lane) => heads.current.headDown(e, lane),
      headMove: (e) => heads.current.headMove(e),
      headUp: (lane) => heads.current.headUp(lane),
      headCancel: () => heads.current.headCancel(),
      headKey: (e, lane) => heads.current.headKey(e, lane),
      laneElement: (id, el) => heads.current.laneElement(id, el),
    }),
    [],
  );

  return { lanes, ruler, laneHandlers };
}
