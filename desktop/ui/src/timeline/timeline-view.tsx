// `TimelineView`: lanes of clips on a time ruler. Clip bodies and waveforms
// are painted on one canvas per lane from `layoutTimeline`'s output; the
// ruler, lane heads, hover, playhead, tooltip and menu are DOM. The view takes
// the session's values and callbacks and keeps only passing interface state
// (measured width, open menu, tooltip, scrub, lane drag).

import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "preact/hooks";
import "./timeline.css";
import type { PeaksMap, TimelineClip, TimelineModel, TimelineTrack } from "./timeline-types";
import { clipAt, layoutTimeline, visibleClips, type ClipRect, type LaneLayout } from "./layout";
import { displayLayout } from "./display-layout";
import { documentClipColors, type ClipColors } from "./canvas-colors";
import { LaneCanvas } from "./lane-canvas";
import { LaneIconView } from "./icons";
import { moveLane } from "./lane-heads";
import { pressBackground, pressClip, pressLaneHead, type Modifiers } from "./selection";
import { keyEffect, keyTargetTakesText } from "./keys";
import { wheelEffect, type ViewChange } from "./timeline-scale";
import { clipDetails, menuPlace, tooltipPlace, type TextFn } from "./clip-details";
import { timeText } from "./time-text";
import { springSamples } from "./spring";
import { CLIP_H, CLIP_TOP, HEAD_W, LANE_H, LANE_STEP, SCRUB_EDGE } from "./timeline-constants";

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
  const contentRef = useRef<HTMLDivElement>(null);
  const [areaWidth, setAreaWidth] = useState<number | null>(null);
  const [dpr, setDpr] = useState(() => (typeof devicePixelRatio === "number" && devicePixelRatio > 0 ? devicePixelRatio : 1));
  const [colors, setColors] = useState<ClipColors>(() => documentClipColors());
  const [menu, setMenu] = useState<MenuState | null>(null);
  const [tip, setTip] = useState<TipState | null>(null);
  const [drag, setDrag] = useState<DragState | null>(null);

  const visible = useMemo(() => visibleClips(props.clips, props.removed), [props.clips, props.removed]);
  const display = useMemo(() => displayLayout(visible, props.model, props.closeGaps), [visible, props.model, props.closeGaps]);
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

  // Handlers installed once read the latest values through this.
  const live = useRef({ props, layout, menu, tip, drag, visible: display.clips });
  live.current = { props, layout, menu, tip, drag, visible: display.clips };

  // --- measurement, pixel ratio and theme -------------------------------------------------
  useLayoutEffect(() => {
    const el = lanesRef.current;
    if (!el) return;
    const measure = () => setAreaWidth(el.clientWidth);
    measure();
    const ro = typeof ResizeObserver === "function" ? new ResizeObserver(measure) : null;
    ro?.observe(el);
    const onResize = () => {
      measure();
      setDpr(devicePixelRatio > 0 ? devicePixelRatio : 1);
    };
    addEventListener("resize", onResize);
    const mo = new MutationObserver(() => setColors((old) => {
      const next = documentClipColors();
      return next.key === old.key ? old : next;
    }));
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
      if (!el || !el.closest || !el.closest(".tl-menu")) setMenu(null);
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
    const content = contentRef.current;
    if (!content) return null;
    const box = content.getBoundingClientRect();
    for (const lane of l.lanes) {
      const r = lane.rects.find((rr) => rr.id === id);
      if (!r) continue;
      const left = Math.max(r.x0, 0);
      const right = Math.min(r.x1, l.scale.W);
      const place = tooltipPlace({ left: box.left + HEAD_W + left, top: box.top + lane.top + CLIP_TOP, width: right - left, height: CLIP_H }, innerWidth);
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
  function hitAt(clientX: number, clientY: number): { lane: LaneLayout | null; rect: ClipRect | null; x: number } {
    const content = contentRef.current!;
    const box = content.getBoundingClientRect();
    const x = clientX - box.left - HEAD_W;
    const y = clientY - box.top;
    const { layout: l } = live.current;
    const lane = l.lanes.find((ln) => y >= ln.top && y < ln.top + LANE_H) ?? null;
    if (!lane || x < 0 || x > l.scale.W) return { lane, rect: null, x };
    return { lane, rect: clipAt(lane, x, y - lane.top, CLIP_TOP, CLIP_H), x };
  }

  const scrub = useRef<{ pointerX: number; raf: number; el: Element; pointerId: number } | null>(null);
  function clipAreaX(clientX: number): number {
    const root = rootRef.current!;
    return clientX - root.getBoundingClientRect().left - HEAD_W;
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
    if ((e.target as Element).closest?.(".tl-head")) return;
    const { props: p } = live.current;
    const hit = hitAt(e.clientX, e.clientY);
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
    const hit = hitAt(e.clientX, e.clientY);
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
    const hit = hitAt(e.clientX, e.clientY);
    if (!hit.rect) return;
    const { props: p } = live.current;
    if (!p.selection.includes(hit.rect.id)) p.onSelect([hit.rect.id]);
    hideTip();
    setMenu({ ...menuPlace(e.clientX, e.clientY, innerWidth, innerHeight), clipId: hit.rect.id });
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
    const d = live.current.drag;
    if (!d) return;
    const dy = e.clientY - d.startY;
    if (!d.moving && Math.abs(dy) < 4) return;
    setDrag({ ...d, dy, moving: true });
  }
  function onHeadUp(lane: LaneLayout) {
    const d = live.current.drag;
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
  function onHeadKey(e: KeyboardEvent, lane: LaneLayout) {
    if (e.key !== "Enter" && e.key !== " ") return;
    e.preventDefault();
    e.stopPropagation();
    const p = live.current.props;
    p.onSelect(pressLaneHead(p.selection, lane.clipIds, mods(e)));
  }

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
  const hoverRects: { top: number; x0: number; x1: number }[] = [];
  if (props.hover) {
    for (const lane of layout.lanes) {
      const r = lane.rects.find((rr) => rr.id === props.hover);
      if (r) hoverRects.push({ top: lane.top + CLIP_TOP, x0: r.x0, x1: r.x1 });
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
  const tipClip = tip && !menu ? layout.clipsById.get(tip.id) ?? null : null;
  const tipDetails = tipClip ? clipDetails(tipClip, tipClip.atSec, layout.fps, t) : null;
  const unroll = props.landing && !reducedMotion();

  return (
    <div class="tl" ref={rootRef} dir="ltr">
      <div class="tl-ruler-row">
        <div class="tl-corner">{props.playheadSec != null ? timeText(props.playheadSec, layout.fps, true) : ""}</div>
        <div class="tl-ruler" onPointerDown={onRulerDown} onPointerMove={(e) => moveScrub(e)} onPointerUp={endScrub} onPointerCancel={endScrub} onLostPointerCapture={endScrub}>
          {layout.ticks.map((tk) => (
            <div key={"t" + tk.sec} class={tk.major ? "tl-tick major" : "tl-tick"} style={{ left: tk.x + "px" }} />
          ))}
          {layout.ticks.map((tk) =>
            tk.label === null ? null : (
              <div key={"l" + tk.sec} class="tl-tick-label" style={{ left: tk.x + "px" }}>
                {tk.label}
              </div>
            ),
          )}
          {layout.tailMarkerX !== null && layout.tailMarkerX >= -1 && layout.tailMarkerX <= sc.W + 1 && (
            <div class="tl-marker-label" style={{ left: layout.tailMarkerX + "px" }}>
              {t("tail")}
            </div>
          )}
          {layout.playheadX !== null && <div class="tl-grip" style={{ left: layout.playheadX + "px" }} />}
        </div>
      </div>
      <div class="tl-lanes" ref={lanesRef}>
        <div
          class="tl-content"
          ref={contentRef}
          style={{ height: layout.contentHeight + "px" }}
          onPointerDown={onLanesDown}
          onPointerMove={onLanesMove}
          onPointerUp={endScrub}
          onPointerCancel={endScrub}
          onLostPointerCapture={endScrub}
          onPointerLeave={onLanesLeave}
          onContextMenu={onContextMenu}
        >
          {layout.dividerTop !== null && <div class="tl-divider" style={{ top: layout.dividerTop + 6 + "px" }} />}
          {layout.lanes.map((lane) => {
            const off = laneOffset(lane);
            const cls = "tl-lane" + (lane === dragLane ? " dragging" : "") + (unroll ? " unroll" : "");
            const delay = lane.row < 5 ? 0.3 + lane.row * 0.06 : 0.6;
            return (
              <div
                key={lane.track.id}
                class={cls}
                ref={(el) => {
                  if (el) laneEls.current.set(lane.track.id, el);
                  else laneEls.current.delete(lane.track.id);
                }}
                style={{ top: lane.top + "px", transform: off ? `translateY(${off}px)` : undefined, "--unroll-delay": delay + "s" }}
              >
                <div
                  class={"tl-head " + lane.group + (lane.headSelected ? " selected" : "")}
                  title={lane.head.title}
                  role="button"
                  tabIndex={0}
                  aria-pressed={lane.headSelected}
                  onPointerDown={(e) => onHeadDown(e, lane)}
                  onPointerMove={onHeadMove}
                  onPointerUp={() => onHeadUp(lane)}
                  onPointerCancel={() => setDrag(null)}
                  onKeyDown={(e) => onHeadKey(e, lane)}
                >
                  <span class="tl-badge">{lane.head.badge}</span>
                  <LaneIconView icon={lane.head.icon} />
                  <span class="tl-head-name">{lane.head.name ?? t("audioDevice", { n: lane.head.audioNumber })}</span>
                </div>
                <LaneCanvas lane={lane} width={sc.W} dpr={dpr} colors={colors} />
              </div>
            );
          })}
          <div class="tl-over">
            {hoverRects.map((h, i) => (
              <div key={i} class="tl-hover" style={{ top: h.top + "px", left: h.x0 + "px", width: h.x1 - h.x0 + "px" }} />
            ))}
            {layout.tailMarkerX !== null && <div class="tl-marker" style={{ left: layout.tailMarkerX + "px" }} />}
            {layout.playheadX !== null && <div class="tl-playhead" style={{ left: layout.playheadX + "px" }} />}
          </div>
        </div>
      </div>
      {tipDetails && tip && (
        <div class={"tl-tip" + (tip.below ? " below" : "")} style={{ left: tip.centreX + "px", top: tip.y + "px" }} role="tooltip">
          <div class="tl-tip-name">{tipDetails.name}</div>
          <div class="tl-tip-status">
            <span class="tl-tip-dot" style={{ background: tipDetails.dot }} />
            <span>{tipDetails.status}</span>
            {tipDetails.confidence !== null && <span class="tl-tip-conf">· {tipDetails.confidence}</span>}
          </div>
          <div class="tl-tip-facts" dir="ltr">
            {tipDetails.facts}
          </div>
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
    <div class="tl-menu" ref={ref} role="menu" style={{ left: menu.left + "px", top: menu.top + "px" }} onContextMenu={(e) => e.preventDefault()}>
      <div class="tl-menu-title">{clip.name}</div>
      <button class="tl-menu-item" role="menuitem" disabled={syncing} onClick={act(() => onRemove(ids))}>
        {many ? t("menu.removeN", { n: selection.length }) : t("menu.remove")}
      </button>
      <button class="tl-menu-item" role="menuitem" onClick={act(onSelectTrack)}>
        {t("menu.selectTrack")}
      </button>
      <div class="tl-menu-sep" role="separator" />
      <button class="tl-menu-item" role="menuitem" disabled={removedCount === 0} onClick={act(onUndo)}>
        <span>{t("menu.undo")}</span>
        <span class="tl-menu-hint">{UNDO_SHORTCUT + (removedCount > 0 ? " · " + removedCount : "")}</span>
      </button>
    </div>
  );
}
