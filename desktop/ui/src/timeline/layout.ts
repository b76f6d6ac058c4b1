// `layoutTimeline`: the timeline's model, zoom and scroll turned into what is
// drawn — the scale, the lanes with their heads and places, and per lane the
// rectangles of the clips that intersect the view (x in CSS pixels from the
// start of the clip area, y from the top of the lane area). Pure; drawing and
// hit testing read only its output.

import type { PeaksMap, TimelineClip, TimelineModel, TimelineTrack } from "./timeline-types";
import { displayLayout, type DisplayLayout } from "./display-layout";
import { visibleClips } from "../store/selectors";
import { laneGroups, laneHeads, type LaneHead } from "./lane-heads";
import { laneSelected } from "./selection";
import { peakArrays, type PeakArrays } from "./peak-arrays";
import { rulerTicks, type RulerTick } from "./ruler";
import { timelineScale, type TimelineScale } from "./timeline-scale";
import {
  CULL_MARGIN,
  DEFAULT_FPS,
  DIVIDER_H,
  DRAW_OVERHANG,
  LANES_PAD_BOTTOM,
  LANES_PAD_TOP,
  LANE_STEP,
  MIN_CLIP_W,
  NAME_MIN_W,
} from "./timeline-constants";

export interface LayoutInput {
  clips: readonly TimelineClip[];
  removed: readonly string[];
  tracks: readonly TimelineTrack[];
  model: TimelineModel | null;
  closeGaps: boolean;
  zoom: number;
  scrollSec: number;
  /** Measured width of the lane area, heads included; null before the first measurement. */
  areaWidth: number | null;
  selection: readonly string[];
  reviewFilter: boolean;
  playheadSec: number | null;
  peaks: PeaksMap;
  /** The display layout of these clips when the caller already holds it. */
  display?: DisplayLayout;
}

export interface ClipRect {
  id: string;
  /** The clip at its displayed place. */
  clip: TimelineClip;
  /** Unclipped start and width. */
  x: number;
  w: number;
  /** Drawn part: x0 .. x1 (at least 3 px wide). */
  x0: number;
  x1: number;
  cutStart: boolean;
  cutEnd: boolean;
  /** Drawn as an audio clip (an audio lane). */
  asAudio: boolean;
  /** Camera sound: drawn as audio, and not an audio file. */
  cameraAudio: boolean;
  status: string;
  selected: boolean;
  dimmed: boolean;
  showName: boolean;
  /** "TC" for a locked clip placed with timecode help. */
  tc: boolean;
  /** Channel count when above 2, else 0. */
  channels: number;
  peaks: PeakArrays | null;
}

export interface LaneLayout {
  track: TimelineTrack;
  group: "video" | "audio";
  /** Position among all lanes, top first. */
  row: number;
  /** Position within its group, top first. */
  groupRow: number;
  /** Top of the lane in the lane area. */
  top: number;
  head: LaneHead;
  /** The lane's clips that are not removed (the state's clips with its `trackId`). */
  clipIds: string[];
  headSelected: boolean;
  /** Drawn clips, by drawn start. */
  rects: ClipRect[];
  /** Changes whenever anything painted on the lane's canvas changes. */
  drawKey: string;
  /** Changes whenever the lane's DOM layer (names, marks, selection rings) changes. */
  layerKey: string;
}

export interface TimelineLayout {
  scale: TimelineScale;
  fps: number;
  display: DisplayLayout;
  lanes: LaneLayout[];
  /** Top of the divider between the groups, or null. */
  dividerTop: number | null;
  /** Height of the lane area's content. */
  contentHeight: number;
  ticks: RulerTick[];
  /** Displayed clips by id. */
  clipsById: Map<string, TimelineClip>;
  /** Playhead x while it is shown and within the view, else null. */
  playheadX: number | null;
  /** x of the not-synced marker, when the model counts tail clips. */
  tailMarkerX: number | null;
}

const AUDIO_FILE = /\.(wav|aif|aiff|mp3|m4a|flac|ogg|caf)$/i;

// FNV-1a over what a lane shows: cheap enough to run every render, so a lane
// canvas repaints only when something painted on it changed, and its DOM
// layer (names, marks, selection) updates only when that changed.
function hashLane(rects: readonly ClipRect[], top: number, layer: "canvas" | "dom"): string {
  let h = 0x811c9dc5;
  const mix = (n: number): void => {
    h ^= n | 0;
    h = Math.imul(h, 0x01000193);
  };
  mix(top);
  const dom = layer === "dom";
  for (const r of rects) {
    mix(Math.round(r.x * 16));
    mix(Math.round(r.w * 16));
    mix(Math.round(r.x0 * 16));
    mix(Math.round(r.x1 * 16));
    const s = r.status;
    mix(
      (r.dimmed ? 2 : 0) |
        (r.asAudio ? 4 : 0) |
        (r.cameraAudio ? 8 : 0) |
        (s === "locked" ? 64 : s === "review" ? 128 : s === "tail" ? 256 : 512) |
        (dom ? (r.selected ? 1 : 0) | (r.tc ? 16 : 0) | (r.showName ? 32 : 0) : 0),
    );
    mix(dom ? r.channels : r.peaks ? r.peaks.id : -1);
    for (let i = 0; i < r.id.length; i++) mix(r.id.charCodeAt(i));
  }
  return rects.length + ":" + (h >>> 0).toString(36);
}

export function layoutTimeline(input: LayoutInput): TimelineLayout {
  const visible = input.display ? null : visibleClips(input);
  const display = input.display ?? displayLayout(visible!, input.model, input.closeGaps);
  const sc = timelineScale(display.durationSec, input.areaWidth, input.zoom, input.scrollSec);
  const fps = input.model && input.model.fps > 0 ? input.model.fps : DEFAULT_FPS;
  const selected = new Set(input.selection);
  const removed = new Set(input.removed);

  const { video, audio } = laneGroups(input.tracks);
  const heads = laneHeads(video, audio);
  const ordered = video.concat(audio);
  const dividerTop = audio.length > 0 ? LANES_PAD_TOP + video.length * LANE_STEP : null;
  const lanes: LaneLayout[] = ordered.map((track, row) => {
    const isVideo = row < video.length;
    return {
      track,
      group: isVideo ? "video" : "audio",
      row,
      groupRow: isVideo ? row : row - video.length,
      top: LANES_PAD_TOP + row * LANE_STEP + (isVideo || dividerTop === null ? 0 : DIVIDER_H),
      head: heads[row],
      clipIds: [],
      headSelected: false,
      rects: [],
      drawKey: "",
      layerKey: "",
    };
  });
  const laneById = new Map<string, LaneLayout>();
  for (const lane of lanes) if (!laneById.has(lane.track.id)) laneById.set(lane.track.id, lane);

  for (const c of input.clips) {
    if (removed.has(c.id)) continue;
    const lane = laneById.get(c.trackId);
    if (lane) lane.clipIds.push(c.id);
  }

  const clipsById = new Map<string, TimelineClip>();
  const W = sc.W;
  const place = (lane: LaneLayout | undefined, c: TimelineClip, x: number, w: number): void => {
    if (!lane) return;
    const x0 = Math.max(x, -DRAW_OVERHANG);
    let x1 = Math.min(x + w, W + DRAW_OVERHANG);
    const cutStart = x0 > x + 0.5;
    const cutEnd = x1 < x + w - 0.5;
    if (x1 - x0 < MIN_CLIP_W) x1 = x0 + MIN_CLIP_W;
    const asAudio = lane.group === "audio";
    const status = c.status;
    lane.rects.push({
      id: c.id,
      clip: c,
      x,
      w,
      x0,
      x1,
      cutStart,
      cutEnd,
      asAudio,
      cameraAudio: asAudio && !AUDIO_FILE.test(c.name ?? ""),
      status,
      selected: selected.has(c.id),
      dimmed: input.reviewFilter && status !== "review",
      showName: x1 - x0 > NAME_MIN_W,
      tc: status === "locked" && !!c.timecodePlaced,
      channels: c.channels != null && c.channels > 2 ? c.channels : 0,
      peaks: peakArrays(input.peaks[c.path]),
    });
  };
  for (const c of display.clips) {
    clipsById.set(c.id, c);
    const x = (c.atSec - sc.s) * sc.P;
    const w = Math.max(0, c.durationSec) * sc.P;
    if (x + w < -CULL_MARGIN || x > W + CULL_MARGIN) continue;
    place(laneById.get(c.trackId), c, x, w);
    if (c.audioTrackId && c.audioTrackId !== c.trackId) place(laneById.get(c.audioTrackId), c, x, w);
  }

  for (const lane of lanes) {
    lane.rects.sort((a, b) => a.x0 - b.x0);
    lane.headSelected = laneSelected(input.selection, lane.clipIds);
    lane.drawKey = hashLane(lane.rects, lane.top, "canvas");
    lane.layerKey = hashLane(lane.rects, lane.top, "dom");
  }

  let playheadX: number | null = null;
  if (input.playheadSec != null) {
    const px = (input.playheadSec - sc.s) * sc.P;
    if (px >= -1 && px <= W + 1) playheadX = px;
  }
  const tailMarkerX = input.model && input.model.stats && input.model.stats.tail > 0 ? (display.programmeEndSec - sc.s) * sc.P : null;

  return {
    scale: sc,
    fps,
    display,
    lanes,
    dividerTop,
    contentHeight: LANES_PAD_TOP + lanes.length * LANE_STEP + (dividerTop === null ? 0 : DIVIDER_H) + LANES_PAD_BOTTOM,
    ticks: rulerTicks(sc),
    clipsById,
    playheadX,
    tailMarkerX,
  };
}

/** The clip drawn at (x, y) in a lane (y from the lane's top), or null. */
export function clipAt(lane: LaneLayout, x: number, y: number, clipTop: number, clipH: number): ClipRect | null {
  if (y < clipTop || y > clipTop + clipH) return null;
  const rects = lane.rects;
  // Rects are sorted by drawn start: find the last one starting at or before x.
  let lo = 0;
  let hi = rects.length - 1;
  let found = -1;
  while (lo <= hi) {
    const mid = (lo + hi) >> 1;
    if (rects[mid].x0 <= x) {
      found = mid;
      lo = mid + 1;
    } else hi = mid - 1;
  }
  // Overlapping clips: the one drawn last (latest start) wins; look back a few.
  for (let i = found; i >= 0 && i > found - 8; i--) if (x <= rects[i].x1) return rects[i];
  return null;
}
