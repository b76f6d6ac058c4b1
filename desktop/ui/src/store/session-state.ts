// The one record of everything the window knows about the open project, and
// the actions that change it.

import type { Said, SaidPart } from "../i18n/said";
import type { InventorySummary, TimelineClip, TimelineModel, TimelineTrack, WaveformPeaks } from "./model";

export type Phase = "empty" | "importing" | "ready" | "syncing" | "synced" | "failed";

/** The sync progress shown: the engine's mapped stage line with a progress that never goes back. */
export interface StageLine {
  stage: string;
  progress: number;
  file?: string | null;
  [key: string]: unknown;
}

export interface ToastAction {
  /** A symbol as it is, or a text said. */
  label: string | Said;
  run: () => void;
}

export interface ToastRecord {
  id: number;
  /** The words when it was made. */
  text: string;
  /** What was said, shown in the language of the moment when present. */
  said?: SaidPart[];
  kind?: "info" | "warn" | "error";
  ttl?: number;
  action?: ToastAction;
  /** Measured figures shown beside the text, each with its words. */
  figures?: string | SaidPart[];
}

/** How a toast is shown, as a caller asks for it (the store gives the id).
 *  `until`: its time starts only once this settles (a dialog it explains is closed). */
export type ToastOptions = Omit<ToastRecord, "id" | "text"> & { until?: Promise<unknown> };

export interface SessionState {
  phase: Phase;
  inventory: InventorySummary | null;
  reportPath: string | null;
  resultPath: string | null;
  timeline: TimelineModel | null;
  clips: TimelineClip[];
  tracks: TimelineTrack[];
  peaks: Record<string, WaveformPeaks | null>;
  stage: StageLine | null;
  syncMs: number | null;
  landing: boolean;
  selection: string[];
  removed: string[];
  batches: number[];
  /** Removal batches taken back by undo, the latest last: what redo removes again. */
  undone: string[][];
  reviewFilter: boolean;
  zoom: number;
  scrollSec: number;
  playheadSec: number | null;
  hover: string | null;
  /** The clip the timeline was last asked to show; `seq` tells a repeated ask apart. */
  focus: { id: string; seq: number } | null;
  toasts: ToastRecord[];
  exportBusy: boolean;
  exportPct: number;
}

export const initialSessionState: SessionState = Object.freeze({
  phase: "empty",
  inventory: null,
  reportPath: null,
  resultPath: null,
  timeline: null,
  clips: [],
  tracks: [],
  peaks: {},
  stage: null,
  syncMs: null,
  landing: false,
  selection: [],
  removed: [],
  batches: [],
  undone: [],
  reviewFilter: false,
  zoom: 0,
  scrollSec: 0,
  playheadSec: null,
  hover: null,
  focus: null,
  toasts: [],
  exportBusy: false,
  exportPct: 0,
}) as SessionState;

export type SessionAction =
  | { type: "importing" }
  /** A scan's answer: the files removed before stay removed (by path), as one undoable batch. */
  | { type: "inventory"; inventory: InventorySummary; reportPath: string; clips: TimelineClip[]; tracks: TimelineTrack[] }
  | { type: "syncStart" }
  | { type: "stage"; stage: Record<string, unknown> }
  | { type: "peaks"; peaks: Record<string, WaveformPeaks | null> }
  | { type: "synced"; timeline: TimelineModel; resultPath: string | null; syncMs: number }
  | { type: "landed" }
  | { type: "syncFailed" }
  | { type: "close" }
  | { type: "restore"; state: SessionState }
  | { type: "restoreProject"; state: SessionState }
  | { type: "select"; ids: string[] }
  | { type: "remove"; ids: string[] }
  | { type: "undo" }
  | { type: "undoIds"; ids: string[] }
  | { type: "redo" }
  | { type: "toggle"; key: "reviewFilter" }
  | { type: "view"; zoom?: number; scrollSec?: number }
  | { type: "playhead"; sec: number | null }
  | { type: "hover"; id: string | null }
  | { type: "focusClip"; id: string }
  | { type: "reorderTracks"; tracks: TimelineTrack[] }
  | { type: "toast"; toast: ToastRecord }
  | { type: "untoast"; id: number }
  | { type: "exportBusy"; busy: boolean }
  | { type: "exportProgress"; pct?: number };
