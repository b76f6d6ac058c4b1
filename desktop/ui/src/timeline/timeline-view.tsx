// `TimelineView`: lanes of clips on a time ruler. Clip bodies and waveforms
// are painted on one canvas per lane from `layoutTimeline`'s output; the
// ruler, lane heads, hover, playhead, tooltip and menu are DOM. The view takes
// the session's values and callbacks and keeps only passing interface state
// (measured width, open menu, tooltip, scrub, lane drag).

import { memo } from "preact/compat";
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "preact/hooks";
import type { PeaksMap, TimelineClip, TimelineModel, TimelineTrack } from "./timeline-types";
import { clipAt, layoutTimeline, visibleClips, type ClipRect, type LaneLayout } from "./layout";
import type { RulerTick } from "./ruler";
import { displayLayout } from "./display-layout";
import { documentClipColors, type ClipColors } from "./canvas-colors";
import { LaneCanvas } from "./lane-canvas";
import { ClipLayer, clipBox } from "./clip-layer";
import { LaneIconView } from "./icons";
import { moveLane } from "./lane-heads";
import { pressBackground, pressClip, pressLaneHead, type Modifiers } from "./selection";
import { keyEffect, keyTargetTakesText } from "./keys";
import { FOCUS_KEYS, nextFocusedClip, type FocusKey } from "./clip-focus";
import { viewAround, wheelEffect, type ViewChange } from "./timeline-scale";
import { clipDetails, menuPlace, tooltipPlace, type TextFn } from "./clip-details";
import { timeText } from "./time-text";
import { springAt, springSamples } from "./spring";
import { CLIP_H, CLIP_TOP, HEAD_W, LANE_STEP, SCRUB_EDGE } from "./timeline-constants";

export interface TimelineViewProps {
  model: TimelineModel | null;
  clips: readonly TimelineClip[];
  tracks: readonly TimelineTrack[];
  removed: readonly string[];
  selection: readonly string[];
  peaks: PeaksMap;
  zoom: number;
  scrollSec: number;
  playheadSec: number | null;
  hover: string | null;
  /** The clip the window asked to show (from the results list). */
  focus?: { id: string; seq: number } | null;
  reviewFilter: boolean;
  landing: boolean;
  phase: string;
  /** The gap-closing setting. */
  closeGaps: boolean;
  /** A sheet or the required-update gate is open: the window-wide keys are not the timeline's. */
  keysBlocked?: boolean;
  t: TextFn;
  onView(change: ViewChange): void;
  onPlayhead(sec: number | null): void;
  onHover(id: string | null): void;
  onSelect(ids: string[]): void;
  onReorderTracks(tracks: TimelineTrack[]): void;
  onRemove(ids: string[]): void;
  onUndo(): void;
  onRedo(): void;
}

interface MenuState {
  left: number;
  top: number;
  clipId: string;
}

interface TipState {
  id: string;
  centreX: number;
  y: number;
  below: boolean;
}

interface DragState {
  id: string;
  startY: number;
  dy: number;
  moving: boolean;
  mods: Modifiers;
}

const LAND_SEC = 0.7;
const LAND_BOUNCE = 0.12;
const TIP_DELAY_MS = 500;
const TIP_WARM_MS = 350;
const UNDO_SHORTCUT = "Ctrl+Z";

const mods = (e: { shiftKey: boolean; ctrlKey: boolean; metaKey: boolean }): Modifiers => ({
  shiftKey: e.shiftKey,
  ctrlKey: e.ctrlKey,
  metaKey: e.metaKey,
});

const reducedMotion = (): boolean =>
  typeof matchMedia === "function" && matchMedia("(prefers-reduced-motion: reduce)").matches;

/** Where a lane being dragged would land within its group. */
function dragTarget(lane: LaneLayout, dy: number, groupSize: number): number {
  return Math.max(0, Math.min(groupSize - 1, Math.round(lane.groupRow + dy / LANE_STEP)));
}

export function TimelineView(props: TimelineViewProps) {
  const { t } = props;
  const rootRef = useRef<HTMLDivElement>(null);
  const lanesRef = useRef<HTMLDivElement>(null);
  const [areaWidth, setAreaWidth] = useState<number | null>(null);
  const [dpr, setDpr] = useState(() => (typeof devicePixelRatio === "number" && devicePixelRatio > 0 ? devicePixelRatio : 1));
  const [colors, setColors] = useState<ClipColors>(() => documentClipColors());
  const [menu, setMenu] = useState<MenuState | null>(null);
  // The clip the keyboard is on, and whether the clips hold the focus (its ring shows only then).
  const [focusId, setFocusId] = useState<string | null>(null);
  const [clipsFocused, setClipsFocused] = useState(false);
  const [tip, setTip] = useState<TipState | null>(null);
  const [drag, setDragState] = useState<DragState | null>(null);
  // The drag's latest value: pointer events can follow each other before a render.
  const dragRef = useRef<DragState | null>(null);
  const setDrag = (d: DragState | null) => {
    dragRef.current = d;
    setDragState(d);
  };
  // The lanes' vertical scroll window: lanes outside it are painted when they come into view.
  const [band, setBand] = useState({ top: 0, height: 4000 });
  const bandFrame = useRef(0);
  function onLanesScroll() {
    if (bandFrame.current) return;
    bandFrame.current = requestAnimationFrame(() => {
      bandFrame.current = 0;
      const el = lanesRef.current;
      if (el) setBand((old) => (old.top === el.scrollTop && old.height === el.clientHeight ? old : { top: el.scrollTop, height: el.clientHeight }));
    });
  }
  useEffect(() => () => cancelAnimationFrame(bandFrame.current), []);

  const visible = useMemo(() => visibleClips(props.clips, props.removed), [props.clips, props.removed]);
  const settled = useMemo(() => displayLayout(visible, props.model, props.closeGaps), [visible, props.model, props.closeGaps]);

  // Landing: clips glide from where their files were shown before the sync
  // (matched by path) to their synced places, on a spring.
  const shownAt = useRef(new Map<string, number>());
  const [landing, setLanding] = useState<{ from: Map<string, number>; start: number; k: number } | null>(null);
  const landingSeen = useRef(false);
  useLayoutEffect(() => {
    if (props.landing && !landingSeen.current && !reducedMotion() && shownAt.current.size > 0) {
      setLanding({ from: shownAt.current, start: performance.now(), k: 0 });
    }
    landingSeen.current = props.landing;
  }, [props.landing]);
  useEffect(() => {
    if (!landing) return;
    const id = requestAnimationFrame(() => {
      const t = (performance.now() - landing.start) / 1000;
      setLanding(t >= LAND_SEC ? null : { ...landing, k: springAt(t, LAND_SEC, LAND_BOUNCE) });
    });
    return () => cancelAnimationFrame(id);
  }, [landing]);
  const display = useMemo(() => {
    if (!landing) return settled;
    const clips = settled.clips.map((c) => {
      const from = landing.from.get(c.path);
      return from === undefined ? c : { ...c, atSec: from + (c.atSec - from) * landing.k };
    });
    return { ...settled, clips };
  }, [settled, landing]);
  useEffect(() => {
    if (landing || props.landing) return;
    const m = new Map<string, number>();
    for (const c of settled.clips) if (!m.has(c.path)) m.set(c.path, c.atSec);
    shownAt.current = m;
  }, [settled, landing, props.landing]);
  const layout = useMemo(
    () =>
      layoutTimeline({
        clips: props.clips,
        removed: props.removed,
        tracks: props.tracks,
        model: props.model,
        closeGaps: props.closeGaps,
        zoom: props.zoom,
        scrollSec: props.scrollSec,
        areaWidth,
        selection: props.selection,
        reviewFilter: props.reviewFilter,
        playheadSec: props.playheadSec,
        peaks: props.peaks,
        display,
      }),
    [
      props.clips,
      props.removed,
      props.tracks,
      props.model,
      props.closeGaps,
      props.zoom,
      props.scrollSec,
      areaWidth,
      props.selection,
      props.reviewFilter,
      props.playheadSec,
      props.peaks,
      display,
    ],
  );
  const sc = layout.scale;

  // A clip asked for from outside is zoomed to once per ask.
  const focusSeq = props.focus?.seq ?? 0;
  useEffect(() => {
    const id = props.focus?.id;
    const clip = id ? settled.clips.find((c) => c.id === id) : undefined;
    if (!clip) return;
    props.onView(viewAround(sc, clip.atSec, clip.durationSec));
    rootRef.current?.querySelector(`[data-lane=${JSON.stringify(clip.trackId)}]`)?.scrollIntoView({ block: "nearest" });
  }, [focusSeq]);

  // Handlers installed once read the latest values through this.
  const live = useRef({ props, layout, menu, tip, drag, visible: display.clips });
  live.current = { props, layout, menu, tip, drag, visible: display.clips };

  // --- measurement, pixel ratio and theme -------------------------------------------------
  useLayoutEffect(() => {
    const el = lanesRef.current;
    if (!el) return;
    const measure = () => {
      // An area not laid out yet (hidden, or no layout engine) keeps the default width.
      if (el.clientWidth > 0) setAreaWidth(el.clientWidth);
      setBand((old) => (old.top === el.scrollTop && old.height === el.clientHeight ? old : { top: el.scrollTop, height: el.clientHeight }));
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

  // --- window-wide keys, wheel, focus loss --------------------------------------------------
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const { props: p, layout: l } = live.current;
      if (p.keysBlocked || keyTargetTakesText(e.target)) return;
      const effect = keyEffect(e, { scale: l.scale, fps: l.fps, playheadSec: p.playheadSec, selection: p.selection, phase: p.phase });
      if (!effect) return;
      e.preventDefault();
      switch (effect.kind) {
        case "view":
          p.onView(effect.view);
          break;
        case "playhead":
          p.onPlayhead(effect.sec);
          if (effect.scrollSec !== undefined) p.onView({ scrollSec: effect.scrollSec });
          break;
        case "escape":
          p.onPlayhead(null);
          if (p.selection.length) p.onSelect([]);
          setMenu(null);
          break;
        case "remove":
          p.onRemove(effect.ids);
          break;
        case "undo":
          p.onUndo();
          break;
        case "redo":
          p.onRedo();
          break;
        case "selectAll":
          p.onSelect(live.current.visible.map((c) => c.id));
          break;
      }
    };
    const onBlur = () => {
      setMenu(null);
      hideTip();
      if (live.current.props.hover !== null) live.current.props.onHover(null);
    };
    const onVisibility = () => {
      if (document.hidden) onBlur();
    };
    addEventListener("keydown", onKey);
    addEventListener("blur", onBlur);
    document.addEventListener("visibilitychange", onVisibility);
    return () => {
      removeEventListener("keydown", onKey);
      removeEventListener("blur", onBlur);
      document.removeEventListener("visibilitychange", onVisibility);
    };
  }, []);

  useEffect(() => {
    const root = rootRef.current;
    if (!root) return;
    const onWheel = (e: WheelEvent) => {
      const { props: p, layout: l } = live.current;
      const x = e.clientX - root.getBoundingClientRect().left - HEAD_W;
      const change = wheelEffect(l.scale, { deltaX: e.deltaX, deltaY: e.deltaY, deltaMode: e.deltaMode, ctrlKey: e.ctrlKey, metaKey: e.metaKey, shiftKey: e.shiftKey, pointerX: x });
      if (!change) return;
      e.preventDefault();
      p.onView(change);
    };
    root.addEventListener("wheel", onWheel, { passive: false });
    return () => root.removeEventListener("wheel", onWheel);
  }, []);

  // --- the context menu closes on a press outside it ---------------------------------------
  useEffect(() => {
    if (!menu) return;
    const onDown = (e: PointerEvent) => {
      const el = e.target as Element | null;
      if (!el || !el.closest || !el.closest(".menu")) setMenu(null);
    };
    addEventListener("pointerdown", onDown, true);
    return () => removeEventListener("pointerdown", onDown, true);
  }, [menu !== null]);

  // --- tooltip ---------------------------------------------------------------------------------
  const tipTimer = useRef<number | undefined>(undefined);
  const tipClosedAt = useRef(-Infinity);
  function hideTip() {
    clearTimeout(tipTimer.current);
    tipTimer.current = undefined;
    if (live.current.tip) tipClosedAt.current = performance.now();
    setTip(null);
  }
  function tipFor(id: string): TipState | null {
    const { layout: l } = live.current;
    const lanesEl = lanesRef.current;
    if (!lanesEl) return null;
    for (const lane of l.lanes) {
      const r = lane.rects.find((rr) => rr.id === id);
      const body = lanesEl.querySelector(`.lane[data-lane="${CSS.escape(lane.track.id)}"] .lane__body`);
      if (!r || !body) continue;
      const box = body.getBoundingClientRect();
      const left = Math.max(r.x0, 0);
      const right = Math.min(r.x1, l.scale.W);
      const place = tooltipPlace({ left: box.left + left, top: box.top + CLIP_TOP, width: right - left, height: CLIP_H }, innerWidth);
      return { id, ...place };
    }
    return null;
  }
  function hoverChanged(id: string | null) {
    clearTimeout(tipTimer.current);
    if (id === null) {
      hideTip();
      return;
    }
    if (live.current.menu) return;
    const warm = live.current.tip !== null || performance.now() - tipClosedAt.current < TIP_WARM_MS;
    if (warm) setTip(tipFor(id));
    else tipTimer.current = window.setTimeout(() => setTip(tipFor(id)), TIP_DELAY_MS);
  }
  useEffect(() => () => clearTimeout(tipTimer.current), []);

  // --- pointer: hit testing, selection, scrub ---------------------------------------------------
  function laneElementAt(target: EventTarget | null): { lane: LaneLayout; body: DOMRect } | null {
    const el = (target as Element | null)?.closest?.(".lane") as HTMLElement | null;
    const id = el?.dataset.lane;
    const lane = id ? live.current.layout.lanes.find((l) => l.track.id === id) : undefined;
    const body = el?.querySelector(".lane__body");
    return lane && body ? { lane, body: body.getBoundingClientRect() } : null;
  }
  function hitAt(e: { target: EventTarget | null; clientX: number; clientY: number }): { rect: ClipRect | null; x: number } {
    const x = clipAreaX(e.clientX);
    const found = laneElementAt(e.target);
    if (!found || x < 0 || x > live.current.layout.scale.W) return { rect: null, x };
    return { rect: clipAt(found.lane, x, e.clientY - found.body.top, CLIP_TOP, CLIP_H), x };
  }

  const scrub = useRef<{ pointerX: number; raf: number; el: Element; pointerId: number } | null>(null);
  function clipAreaX(clientX: number): number {
    const root = rootRef.current;
    return root ? clientX - root.getBoundingClientRect().left - HEAD_W : -1;
  }
  function scrubTo(x: number) {
    const { props: p, layout: l } = live.current;
    const xx = Math.max(0, Math.min(l.scale.W, x));
    p.onPlayhead(Math.max(0, Math.min(l.scale.T, l.scale.s + xx / l.scale.P)));
  }
  function startScrub(e: PointerEvent, el: Element) {
    const x = clipAreaX(e.clientX);
    scrubTo(x);
    try {
      el.setPointerCapture(e.pointerId);
    } catch {
      // A synthetic or already-ended pointer cannot be captured; the scrub still ends on release.
    }
    const tick = () => {
      const s = scrub.current;
      if (!s) return;
      const { props: p, layout: l } = live.current;
      const sc2 = l.scale;
      let into = 0;
      if (s.pointerX < SCRUB_EDGE) into = s.pointerX - SCRUB_EDGE;
      else if (s.pointerX > sc2.W - SCRUB_EDGE) into = s.pointerX - (sc2.W - SCRUB_EDGE);
      if (into !== 0) {
        const scroll = Math.max(0, Math.min(sc2.S, sc2.s + (into * 0.4) / sc2.P));
        if (scroll !== sc2.s) {
          p.onView({ scrollSec: scroll });
          const xx = Math.max(0, Math.min(sc2.W, s.pointerX));
          p.onPlayhead(Math.max(0, Math.min(sc2.T, scroll + xx / sc2.P)));
        }
      }
      s.raf = requestAnimationFrame(tick);
    };
    scrub.current = { pointerX: x, raf: requestAnimationFrame(tick), el, pointerId: e.pointerId };
  }
  function moveScrub(e: PointerEvent): boolean {
    const s = scrub.current;
    if (!s) return false;
    s.pointerX = clipAreaX(e.clientX);
    scrubTo(s.pointerX);
    return true;
  }
  function endScrub() {
    const s = scrub.current;
    if (!s) return;
    cancelAnimationFrame(s.raf);
    scrub.current = null;
  }
  useEffect(() => endScrub, []);

  function onLanesDown(e: PointerEvent) {
    if ((e.target as Element).closest?.(".lane__head")) return;
    const { props: p } = live.current;
    const hit = hitAt(e);
    if (hit.x < 0) return;
    if (hit.rect) {
      const next = pressClip(p.selection, hit.rect.clip, e.button, mods(e), live.current.visible);
      if (next) p.onSelect(next);
      return;
    }
    if (e.button !== 0) return;
    const cleared = pressBackground(p.selection, mods(e));
    if (cleared) p.onSelect(cleared);
    startScrub(e, e.currentTarget as Element);
  }
  function onLanesMove(e: PointerEvent) {
    if (moveScrub(e)) return;
    const { props: p } = live.current;
    const hit = hitAt(e);
    const id = hit.rect ? hit.rect.id : null;
    if (id !== p.hover) {
      p.onHover(id);
      hoverChanged(id);
    }
  }
  function onLanesLeave() {
    if (scrub.current) return;
    const { props: p } = live.current;
    if (p.hover !== null) {
      p.onHover(null);
      hoverChanged(null);
    }
  }
  function onContextMenu(e: MouseEvent) {
    e.preventDefault();
    const hit = hitAt(e);
    if (!hit.rect) return;
    const { props: p } = live.current;
    if (!p.selection.includes(hit.rect.id)) p.onSelect([hit.rect.id]);
    hideTip();
    setMenu({ ...menuPlace(e.clientX, e.clientY, innerWidth, innerHeight), clipId: hit.rect.id });
  }
  // --- the keyboard among the clips -------------------------------------------------------------
  /** Each lane's shown clips in time order, top lane first. */
  function focusLanes() {
    const { layout: l } = live.current;
    return l.lanes.map((lane) =>
      lane.clipIds
        .map((id) => l.clipsById.get(id))
        .filter((c): c is TimelineClip => c !== undefined)
        .sort((a, b) => a.atSec - b.atSec),
    );
  }
  /** Brings the keyboard's clip into view: scrolled to in time, its lane into the lanes' window. */
  function focusOn(id: string | null) {
    setFocusId(id);
    const { props: p, layout: l } = live.current;
    const clip = id === null ? undefined : l.clipsById.get(id);
    if (!clip) return;
    const viewSec = l.scale.W / l.scale.P;
    if (clip.atSec < l.scale.s || clip.atSec > l.scale.s + viewSec * 0.9) {
      p.onView({ scrollSec: Math.max(0, Math.min(l.scale.S, clip.atSec - viewSec * 0.1)) });
    }
    lanesRef.current?.querySelector(`.lane[data-lane="${CSS.escape(clip.trackId)}"]`)?.scrollIntoView?.({ block: "nearest" });
  }
  function onClipsFocus() {
    setClipsFocused(true);
    const known = focusId !== null && live.current.layout.clipsById.has(focusId);
    if (!known) focusOn(nextFocusedClip(focusLanes(), null, "Home"));
  }
  function onClipsKey(e: KeyboardEvent) {
    if (e.target !== e.currentTarget || e.altKey) return;
    const { props: p, layout: l } = live.current;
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
      hideTip();
      setMenu({ ...menuPlace(ring.left + 8, ring.bottom, innerWidth, innerHeight), clipId: focusId });
    }
  }

  function onRulerDown(e: PointerEvent) {
    if (e.button !== 0) return;
    startScrub(e, e.currentTarget as Element);
  }

  // --- lane heads: select on click, reorder on drag -------------------------------------------
  function onHeadDown(e: PointerEvent, lane: LaneLayout) {
    if (e.button !== 0) return;
    try {
      (e.currentTarget as Element).setPointerCapture(e.pointerId);
    } catch {
      // See startScrub.
    }
    setDrag({ id: lane.track.id, startY: e.clientY, dy: 0, moving: false, mods: mods(e) });
  }
  function onHeadMove(e: PointerEvent) {
    const d = dragRef.current;
    if (!d) return;
    const dy = e.clientY - d.startY;
    if (!d.moving && Math.abs(dy) < 4) return;
    setDrag({ ...d, dy, moving: true });
  }
  // Lane rows are memoised: take the lane's latest layout by its id.
  const latest = (lane: LaneLayout): LaneLayout => live.current.layout.lanes.find((l) => l.track.id === lane.track.id) ?? lane;
  function onHeadUp(given: LaneLayout) {
    const lane = latest(given);
    const d = dragRef.current;
    setDrag(null);
    if (!d) return;
    const { props: p, layout: l } = live.current;
    if (!d.moving) {
      p.onSelect(pressLaneHead(p.selection, lane.clipIds, d.mods));
      return;
    }
    const groupSize = l.lanes.filter((ln) => ln.group === lane.group).length;
    const next = moveLane(p.tracks, lane.track.id, dragTarget(lane, d.dy, groupSize));
    if (next) p.onReorderTracks(next);
  }
  function onHeadKey(e: KeyboardEvent, given: LaneLayout) {
    if (e.key !== "Enter" && e.key !== " ") return;
    const lane = latest(given);
    e.preventDefault();
    e.stopPropagation();
    const p = live.current.props;
    p.onSelect(pressLaneHead(p.selection, lane.clipIds, mods(e)));
  }

  const laneHandlerRef = useRef<LaneHandlers>(null!);
  laneHandlerRef.current = {
    headDown: onHeadDown,
    headMove: onHeadMove,
    headUp: onHeadUp,
    headCancel: () => setDrag(null),
    headKey: onHeadKey,
    laneElement: (id, el) => {
      if (el) laneEls.current.set(id, el);
      else laneEls.current.delete(id);
    },
  };
  // One object for the life of the view, so lane rows stay memoised.
  const laneHandlers = useMemo<LaneHandlers>(
    () => ({
      headDown: (e, lane) => laneHandlerRef.current.headDown(e, lane),
      headMove: (e) => laneHandlerRef.current.headMove(e),
      headUp: (lane) => laneHandlerRef.current.headUp(lane),
      headCancel: () => laneHandlerRef.current.headCancel(),
      headKey: (e, lane) => laneHandlerRef.current.headKey(e, lane),
      laneElement: (id, el) => laneHandlerRef.current.laneElement(id, el),
    }),
    [],
  );

  // Lanes glide to new places (FLIP with a sampled spring).
  const laneEls = useRef(new Map<string, HTMLDivElement>());
  const laneTops = useRef(new Map<string, number>());
  useLayoutEffect(() => {
    const before = laneTops.current;
    const after = new Map<string, number>();
    const motion = !reducedMotion();
    const samples = motion ? springSamples(0.45, 0.15) : [];
    for (const lane of layout.lanes) {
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
  }, [layout.lanes.map((l) => l.track.id + ":" + l.top).join(",")]);

  // --- rendering -----------------------------------------------------------------------------------
  let focusRect: { lane: string; x0: number; x1: number } | null = null;
  if (clipsFocused && focusId !== null) {
    for (const lane of layout.lanes) {
      const r = lane.rects.find((rr) => rr.id === focusId);
      if (r) focusRect = { lane: lane.track.id, x0: r.x0, x1: r.x1 };
    }
  }
  const hoverRects: { lane: string; x0: number; x1: number }[] = [];
  if (props.hover) {
    for (const lane of layout.lanes) {
      const r = lane.rects.find((rr) => rr.id === props.hover);
      if (r) hoverRects.push({ lane: lane.track.id, x0: r.x0, x1: r.x1 });
    }
  }
  const dragLane = drag?.moving ? layout.lanes.find((l) => l.track.id === drag.id) : undefined;
  const dragGroupSize = dragLane ? layout.lanes.filter((l) => l.group === dragLane.group).length : 0;
  const dragTo = dragLane ? dragTarget(dragLane, drag!.dy, dragGroupSize) : -1;
  const laneOffset = (lane: LaneLayout): number => {
    if (!dragLane || lane.group !== dragLane.group) return 0;
    if (lane === dragLane) return drag!.dy;
    const from = dragLane.groupRow;
    if (from < dragTo && lane.groupRow > from && lane.groupRow <= dragTo) return -LANE_STEP;
    if (from > dragTo && lane.groupRow < from && lane.groupRow >= dragTo) return LANE_STEP;
    return 0;
  };

  const menuClip = menu ? props.clips.find((c) => c.id === menu.clipId) ?? null : null;
  const focusClip = clipsFocused && focusId !== null ? layout.clipsById.get(focusId) ?? null : null;
  const tipClip = tip && !menu ? layout.clipsById.get(tip.id) ?? null : null;
  const tipDetails = tipClip ? clipDetails(tipClip, tipClip.atSec, layout.fps, t) : null;
  const unroll = props.landing;

  const dividerAt = layout.lanes.findIndex((l) => l.group === "audio");
  const showMarker = layout.tailMarkerX !== null && layout.tailMarkerX >= 0 && layout.tailMarkerX <= sc.W;
  // Near the end of the view the marker's label turns to its other side; ruler
  // labels under it step aside.
  const markerFlipped = showMarker && layout.tailMarkerX! > sc.W - 110;
  const markerLabelSpan: [number, number] | null = showMarker
    ? markerFlipped
      ? [layout.tailMarkerX! - 96, layout.tailMarkerX!]
      : [layout.tailMarkerX!, layout.tailMarkerX! + 96]
    : null;
  return (
    <div class={"timeline" + (unroll ? " is-unrolling" : "")} ref={rootRef} dir="ltr">
      <div class="ruler">
        <div class="ruler__corner">{props.playheadSec != null ? timeText(props.playheadSec, layout.fps, true) : ""}</div>
        <div class="ruler__track" onPointerDown={onRulerDown} onPointerMove={(e) => moveScrub(e)} onPointerUp={endScrub} onPointerCancel={endScrub} onLostPointerCapture={endScrub}>
          <RulerTicks ticks={layout.ticks} hide={markerLabelSpan} />
        </div>
      </div>
      <div
        class="lanes"
        ref={lanesRef}
        onPointerDown={onLanesDown}
        onPointerMove={onLanesMove}
        onPointerUp={endScrub}
        onPointerCancel={endScrub}
        onLostPointerCapture={endScrub}
        onPointerLeave={onLanesLeave}
        onContextMenu={onContextMenu}
        onScroll={onLanesScroll}
        tabIndex={0}
        aria-label={t("exportPlain.clips")}
        aria-description={focusClip ? focusClip.name : undefined}
        onKeyDown={onClipsKey}
        // Only the keyboard takes the clips' focus: a click that focused the lanes left WebKitGTK
        // sending Delete and the other keys elsewhere, so a clicked clip could not be removed.
        onMouseDown={(e) => e.preventDefault()}
        onFocus={(e) => e.target === e.currentTarget && onClipsFocus()}
        onBlur={(e) => e.target === e.currentTarget && setClipsFocused(false)}
      >
        {layout.lanes.map((lane, i) => {
          const h = hoverRects.find((r) => r.lane === lane.track.id);
          const shown = lane.top < band.top + band.height + LANE_STEP && lane.top + LANE_STEP > band.top - LANE_STEP;
          return (
            <LaneRow
              key={lane.track.id}
              lane={lane}
              name={lane.head.name ?? t("audioDevice", { n: lane.head.audioNumber })}
              divider={i === dividerAt}
              width={sc.W}
              dpr={dpr}
              colors={colors}
              hoverX0={h ? h.x0 : null}
              hoverX1={h ? h.x1 : null}
              focusX0={focusRect?.lane === lane.track.id ? focusRect.x0 : null}
              focusX1={focusRect?.lane === lane.track.id ? focusRect.x1 : null}
              offset={laneOffset(lane)}
              dragging={lane === dragLane}
              handlers={laneHandlers}
              shown={shown}
            />
          );
        })}
      </div>
      {showMarker && (
        <div class="tail-marker" style={{ left: HEAD_W + layout.tailMarkerX! + "px" }}>
          <div class={"tail-marker__label" + (markerFlipped ? " is-flipped" : "")}>
            {t("tail")}
          </div>
        </div>
      )}
      {layout.playheadX !== null && (
        <div class="playhead" style={{ left: HEAD_W + layout.playheadX + "px" }}>
          <div class="playhead__grip" onPointerDown={onRulerDown} onPointerMove={(e) => moveScrub(e)} onPointerUp={endScrub} onPointerCancel={endScrub} onLostPointerCapture={endScrub} />
        </div>
      )}
      {tipDetails && tip && (
        <div class="tooltip" style={{ left: tip.centreX + "px", top: tip.y + "px", transform: tip.below ? "translateX(-50%)" : "translate(-50%, -100%)" }} role="tooltip">
          <div class="tooltip__name">{tipDetails.name}</div>
          <div class="tooltip__status">
            <span aria-hidden="true" class={"dot dot--" + tipDetails.dot} />
            <span>{tipDetails.status}</span>
            {tipDetails.confidence !== null && <span class="tooltip__figure">· {t("results.confidence", { n: tipDetails.confidence })}</span>}
          </div>
          <div class="tooltip__meta">{tipDetails.facts}</div>
        </div>
      )}
      {menu && menuClip && (
        <ClipMenu
          menu={menu}
          clip={menuClip}
          selection={props.selection}
          removedCount={props.removed.length}
          syncing={props.phase === "syncing"}
          t={t}
          onClose={() => setMenu(null)}
          onRemove={(ids) => props.onRemove(ids)}
          onSelectTrack={() => props.onSelect(display.clips.filter((c) => c.trackId === menuClip.trackId).map((c) => c.id))}
          onUndo={() => props.onUndo()}
        />
      )}
    </div>
  );
}

interface LaneHandlers {
  headDown(e: PointerEvent, lane: LaneLayout): void;
  headMove(e: PointerEvent): void;
  headUp(lane: LaneLayout): void;
  headCancel(): void;
  headKey(e: KeyboardEvent, lane: LaneLayout): void;
  laneElement(id: string, el: HTMLDivElement | null): void;
}

interface LaneRowProps {
  lane: LaneLayout;
  name: string;
  divider: boolean;
  width: number;
  dpr: number;
  colors: ClipColors;
  hoverX0: number | null;
  hoverX1: number | null;
  /** The keyboard's clip, when the clips hold the focus. */
  focusX0: number | null;
  focusX1: number | null;
  /** Vertical offset while a lane is dragged. */
  offset: number;
  dragging: boolean;
  handlers: LaneHandlers;
  /** Within (or next to) the lanes' scroll window. */
  shown: boolean;
}

// One lane: its head and its canvas, with the hover brightening over the
// canvas. Rendered again only when something it shows changed.
const LaneRow = memo(
  function LaneRow({ lane, name, divider, width, dpr, colors, hoverX0, hoverX1, focusX0, focusX1, offset, dragging, handlers, shown }: LaneRowProps) {
    const id = lane.track.id;
    return (
      <>
        {divider && <div class="lane-divider" />}
        <div
          class={"lane lane--" + lane.group}
          data-lane={id}
          ref={(el) => handlers.laneElement(id, el)}
          style={dragging ? { transform: `translateY(${offset}px)`, position: "relative", zIndex: 4 } : offset ? { transform: `translateY(${offset}px)`, transition: "transform 0.2s" } : undefined}
        >
          <div
            class={"lane__head" + (lane.headSelected ? " is-selected" : "")}
            title={lane.head.title}
            role="button"
            tabIndex={0}
            aria-pressed={lane.headSelected}
            onPointerDown={(e) => handlers.headDown(e, lane)}
            onPointerMove={handlers.headMove}
            onPointerUp={() => handlers.headUp(lane)}
            onPointerCancel={handlers.headCancel}
            onKeyDown={(e) => handlers.headKey(e, lane)}
          >
            <span class="lane__badge">{lane.head.badge}</span>
            <LaneIconView icon={lane.head.icon} />
            <span class="lane__name">{name}</span>
          </div>
          <div class="lane__body">
            <LaneCanvas lane={lane} width={width} dpr={dpr} colors={colors} shown={shown} />
            <ClipLayer lane={lane} width={width} />
            {hoverX0 !== null && hoverX1 !== null && (
              <div aria-hidden="true" class="clip-hover" style={clipBox(hoverX0, hoverX1)} />
            )}
            {focusX0 !== null && focusX1 !== null && <div aria-hidden="true" class="clip-focus" style={clipBox(focusX0, focusX1)} />}
          </div>
        </div>
      </>
    );
  },
  (a, b) =>
    a.lane.drawKey === b.lane.drawKey &&
    a.lane.layerKey === b.lane.layerKey &&
    a.lane.headSelected === b.lane.headSelected &&
    a.lane.head.badge === b.lane.head.badge &&
    a.lane.head.title === b.lane.head.title &&
    a.lane.head.icon === b.lane.head.icon &&
    a.lane.clipIds.length === b.lane.clipIds.length &&
    a.name === b.name &&
    a.divider === b.divider &&
    a.width === b.width &&
    a.dpr === b.dpr &&
    a.colors.key === b.colors.key &&
    a.hoverX0 === b.hoverX0 &&
    a.hoverX1 === b.hoverX1 &&
    a.focusX0 === b.focusX0 &&
    a.focusX1 === b.focusX1 &&
    a.offset === b.offset &&
    a.dragging === b.dragging &&
    a.shown === b.shown &&
    a.handlers === b.handlers,
);

const LABEL_W = 60;

const RulerTicks = memo(function RulerTicks({ ticks, hide }: { ticks: RulerTick[]; hide: [number, number] | null }) {
  const covered = (x: number) => hide !== null && x + LABEL_W > hide[0] && x < hide[1];
  return (
    <>
      {ticks.map((tk) => (
        <div key={"t" + tk.sec} class={tk.major ? "ruler__tick ruler__tick--major" : "ruler__tick"} style={{ left: tk.x + "px" }} />
      ))}
      {ticks.map((tk) =>
        tk.label === null || covered(tk.x) ? null : (
          <div key={"l" + tk.sec} class="ruler__label" style={{ left: tk.x + "px" }}>
            {tk.label}
          </div>
        ),
      )}
    </>
  );
},
  (a, b) => a.ticks === b.ticks && a.hide?.[0] === b.hide?.[0] && a.hide?.[1] === b.hide?.[1],
);

interface ClipMenuProps {
  menu: MenuState;
  clip: TimelineClip;
  selection: readonly string[];
  removedCount: number;
  syncing: boolean;
  t: TextFn;
  onClose(): void;
  onRemove(ids: string[]): void;
  onSelectTrack(): void;
  onUndo(): void;
}

function ClipMenu({ menu, clip, selection, removedCount, syncing, t, onClose, onRemove, onSelectTrack, onUndo }: ClipMenuProps) {
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    (ref.current?.querySelector("button:not(:disabled)") as HTMLButtonElement | null)?.focus();
  }, []);
  const many = selection.length > 1;
  const ids = selection.length > 0 && selection.includes(clip.id) ? [...selection] : [clip.id];
  const act = (f: () => void) => () => {
    onClose();
    f();
  };
  return (
    <div class="menu" ref={ref} role="menu" style={{ left: menu.left + "px", top: menu.top + "px" }} onContextMenu={(e) => e.preventDefault()}>
      <div class="menu__title">{clip.name}</div>
      <button class="menu__item" role="menuitem" disabled={syncing} onClick={act(() => onRemove(ids))}>
        {many ? t("menu.removeN", { n: selection.length }) : t("menu.remove")}
      </button>
      <button class="menu__item" role="menuitem" onClick={act(onSelectTrack)}>
        {t("menu.selectTrack")}
      </button>
      <div class="menu__sep" role="separator" />
      <button class="menu__item" role="menuitem" disabled={removedCount === 0} onClick={act(onUndo)}>
        <span>{t("menu.undo")}</span>
        <span class="menu__hint">{UNDO_SHORTCUT + (removedCount > 0 ? " · " + removedCount : "")}</span>
      </button>
    </div>
  );
}
