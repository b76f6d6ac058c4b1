// `TimelineView`: lanes of clips on a time ruler. Clip bodies and waveforms
// are painted on one canvas per lane from `layoutTimeline`'s output; the
// ruler, lane heads, hover, playhead, tooltip and menu are DOM. The view takes
// the session's values and callbacks; its passing interface state (menu,
// tooltip, lane drag, keyboard focus, scroll band, landing) is the pure
// interaction reducer's, and its input handlers live in `timeline-input`.

import { useEffect, useMemo, useRef } from "preact/hooks";
import { layoutTimeline, type LaneLayout } from "./layout";
import { displayLayout } from "./display-layout";
import { visibleClips } from "../store/selectors";
import { clipDetails } from "./clip-details";
import { viewAround } from "./timeline-scale";
import { timeText } from "./time-text";
import { landedLayout, laneOffsets, laneShown } from "./interaction";
import { useInteraction, useLaneArea, useLaneGlide, useLanding, useMenuOutsidePress } from "./timeline-hooks";
import { useTimelineInput, type Live } from "./timeline-input";
import { LaneRow } from "./lane-row";
import { ClipMenu, ClipTooltip, RulerTicks } from "./timeline-overlays";
import type { TimelineViewProps } from "./timeline-props";
import { HEAD_W } from "./timeline-constants";

export type { TimelineViewProps } from "./timeline-props";

/** A clip's drawn span in one lane. */
interface LaneSpan {
  lane: string;
  x0: number;
  x1: number;
}

/** Where the clip `id` is drawn, lane by lane. */
function spansOf(lanes: readonly LaneLayout[], id: string | null): LaneSpan[] {
  if (id === null) return [];
  const out: LaneSpan[] = [];
  for (const lane of lanes) {
    const r = lane.rects.find((rr) => rr.id === id);
    if (r) out.push({ lane: lane.track.id, x0: r.x0, x1: r.x1 });
  }
  return out;
}

export function TimelineView(props: TimelineViewProps) {
  const { t } = props;
  const rootRef = useRef<HTMLDivElement>(null);
  const lanesRef = useRef<HTMLDivElement>(null);
  const [ui, dispatch, readUi] = useInteraction();
  const { areaWidth, dpr, colors, onScroll } = useLaneArea(lanesRef, dispatch);

  const visible = useMemo(() => visibleClips(props), [props.clips, props.removed]);
  const settled = useMemo(() => displayLayout(visible, props.model, props.closeGaps), [visible, props.model, props.closeGaps]);
  useLanding(props.landing, settled, ui.landing, dispatch);
  const display = useMemo(() => landedLayout(settled, ui.landing), [settled, ui.landing]);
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
  const live = useRef<Live>({ props, layout, shown: display.clips });
  live.current = { props, layout, shown: display.clips };
  const laneElement = useLaneGlide(layout.lanes);
  const input = useTimelineInput({ rootRef, lanesRef, live, dispatch, ui: readUi, laneElement });
  useMenuOutsidePress(ui.menu !== null, dispatch);

  // --- drawing -------------------------------------------------------------------------------------
  const focusSpan = ui.clipsFocused ? spansOf(layout.lanes, ui.focusId).at(-1) : undefined;
  const hoverSpans = spansOf(layout.lanes, props.hover);
  const offsets = laneOffsets(layout.lanes, ui.drag);
  const dragging = ui.drag?.moving ? ui.drag.id : null;
  const menuClip = ui.menu ? props.clips.find((c) => c.id === ui.menu!.clipId) ?? null : null;
  const focusClip = ui.clipsFocused && ui.focusId !== null ? layout.clipsById.get(ui.focusId) ?? null : null;
  const tipClip = ui.tip && !ui.menu && !props.covered ? layout.clipsById.get(ui.tip.id) ?? null : null;
  const tipDetails = tipClip ? clipDetails(tipClip, tipClip.atSec, layout.fps, t) : null;

  const dividerAt = layout.lanes.findIndex((l) => l.group === "audio");
  const markerX = layout.tailMarkerX;
  const showMarker = markerX !== null && markerX >= 0 && markerX <= sc.W;
  // Near the end of the view the marker's label turns to its other side; ruler
  // labels under it step aside.
  const markerFlipped = showMarker && markerX > sc.W - 110;
  const markerLabelSpan: [number, number] | null = showMarker ? (markerFlipped ? [markerX - 96, markerX] : [markerX, markerX + 96]) : null;
  const scrubHandlers = { onPointerDown: input.ruler.down, onPointerMove: input.ruler.move, onPointerUp: input.ruler.end, onPointerCancel: input.ruler.end, onLostPointerCapture: input.ruler.end };
  return (
    <div class={"timeline" + (props.landing ? " is-unrolling" : "")} ref={rootRef} dir="ltr">
      <div class="ruler">
        <div class="ruler__corner">{props.playheadSec != null ? timeText(props.playheadSec, layout.fps, true) : ""}</div>
        <div class="ruler__track" {...scrubHandlers}>
          <RulerTicks ticks={layout.ticks} hide={markerLabelSpan} />
        </div>
      </div>
      <div
        class="lanes"
        ref={lanesRef}
        onPointerDown={input.lanes.down}
        onPointerMove={input.lanes.move}
        onPointerUp={input.ruler.end}
        onPointerCancel={input.ruler.end}
        onLostPointerCapture={input.ruler.end}
        onPointerLeave={input.lanes.leave}
        onContextMenu={input.lanes.contextMenu}
        onScroll={onScroll}
        tabIndex={0}
        aria-label={t("exportPlain.clips")}
        aria-description={focusClip ? focusClip.name : undefined}
        onKeyDown={input.lanes.key}
        // Only the keyboard takes the clips' focus: a click that focused the lanes left WebKitGTK
        // sending Delete and the other keys elsewhere, so a clicked clip could not be removed.
        onMouseDown={(e) => e.preventDefault()}
        onFocus={(e) => e.target === e.currentTarget && input.lanes.focus()}
        onBlur={(e) => e.target === e.currentTarget && input.lanes.blur()}
      >
        {layout.lanes.map((lane, i) => {
          const h = hoverSpans.find((r) => r.lane === lane.track.id);
          const f = focusSpan?.lane === lane.track.id ? focusSpan : undefined;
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
              focusX0={f ? f.x0 : null}
              focusX1={f ? f.x1 : null}
              offset={offsets.get(lane.track.id) ?? 0}
              dragging={lane.track.id === dragging}
              handlers={input.laneHandlers}
              shown={laneShown(lane.top, ui.band)}
            />
          );
        })}
      </div>
      {showMarker && (
        <div class="tail-marker" style={{ left: HEAD_W + markerX + "px" }}>
          <div class={"tail-marker__label" + (markerFlipped ? " is-flipped" : "")}>{t("tail")}</div>
        </div>
      )}
      {layout.playheadX !== null && (
        <div class="playhead" style={{ left: HEAD_W + layout.playheadX + "px" }}>
          <div class="playhead__grip" {...scrubHandlers} />
        </div>
      )}
      {tipDetails && ui.tip && <ClipTooltip tip={ui.tip} details={tipDetails} t={t} />}
      {ui.menu && menuClip && (
        <ClipMenu
          menu={ui.menu}
          clip={menuClip}
          selection={props.selection}
          removedCount={props.removed.length}
          syncing={props.phase === "syncing"}
          t={t}
          onClose={() => dispatch({ type: "menuClose" })}
          onRemove={(ids) => props.onRemove(ids)}
          onSelectTrack={() => props.onSelect(display.clips.filter((c) => c.trackId === menuClip.trackId).map((c) => c.id))}
          onUndo={() => props.onUndo()}
        />
      )}
    </div>
  );
}
