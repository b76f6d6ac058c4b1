// What the timeline view takes: the session's values and the callbacks that
// tell the session what the user did.

import type { PeaksMap, TimelineClip, TimelineModel, TimelineTrack } from "./timeline-types";
import type { TextFn } from "./clip-details";
import type { ViewChange } from "./timeline-scale";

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
  /** Something stands over the timeline (a sheet, the export menu): no hover card. */
  covered?: boolean;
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
