// The one pure reducer of the session state: (state, action) -> next state.
// Never mutates its input; returns the same object when nothing changes.

import type { TimelineTrack } from "./model";
import { initialSessionState, type SessionAction, type SessionState } from "./session-state";
import { removedAgain } from "./selectors";

const clampProgress = (value: unknown): number => {
  const n = typeof value === "number" && Number.isFinite(value) ? value : 0;
  return Math.min(1, n);
};

/**
 * Lanes of a new model in the order the user left them: when the model has the
 * same lanes (same ids and kinds, same count) as the current timeline, they keep
 * the current order; otherwise the model's order.
 *   current v1 v0 a2, new v0 v1 a2 -> v1 v0 a2
 */
export function keptLaneOrder(state: SessionState, next: TimelineTrack[]): TimelineTrack[] {
  if (!state.timeline || state.tracks.length !== next.length) return next;
  const position = new Map(state.tracks.map((track, i) => [track.id, i]));
  const kinds = new Map(state.tracks.map((track) => [track.id, track.kind]));
  const same = next.every((track) => position.has(track.id) && kinds.get(track.id) === track.kind);
  if (!same) return next;
  return [...next].sort((a, b) => position.get(a.id)! - position.get(b.id)!);
}

// A kept state may have been taken while clips were landing; its timer has
// fired since, so it comes back settled.
function restored(state: SessionState, given: SessionState): SessionState {
  return {
    ...given,
    landing: false,
    toasts: state.toasts,
    exportBusy: state.exportBusy,
    exportPct: state.exportPct,
    peaks: { ...given.peaks, ...state.peaks },
  };
}

/** Offsets of each removal batch in `removed`, oldest first. */
function batchRanges(state: SessionState): [number, number][] {
  const ranges: [number, number][] = [];
  let start = 0;
  for (const size of state.batches) {
    ranges.push([start, start + size]);
    start += size;
  }
  return ranges;
}

export function sessionReducer(state: SessionState, action: SessionAction | undefined | null): SessionState {
  if (!action || typeof action !== "object") return state;
  switch (action.type) {
    case "importing":
      return { ...state, phase: "importing" };
    case "inventory": {
      const again = removedAgain(state, action.clips);
      return {
        ...state,
        phase: "ready",
        inventory: action.inventory,
        reportPath: action.reportPath,
        clips: action.clips,
        tracks: action.tracks,
        timeline: null,
        resultPath: null,
        selection: [],
        removed: again,
        batches: again.length > 0 ? [again.length] : [],
        undone: [],
        stage: null,
        reviewFilter: false,
        zoom: 0,
        scrollSec: 0,
        focus: null,
      };
    }
    case "syncStart":
      return {
        ...state,
        phase: "syncing",
        stage: { stage: "starting", progress: 0 },
        syncMs: null,
        selection: [],
        reviewFilter: false,
      };
    case "stage": {
      const line = action.stage ?? {};
      const progress = Math.max(state.stage?.progress ?? 0, clampProgress(line.progress));
      return { ...state, stage: { ...line, stage: String(line.stage ?? ""), progress } };
    }
    case "peaks":
      return { ...state, peaks: { ...state.peaks, ...action.peaks } };
    case "synced":
      return {
        ...state,
        phase: "synced",
        timeline: action.timeline,
        resultPath: action.resultPath,
        syncMs: action.syncMs,
        clips: action.timeline.clips,
        tracks: keptLaneOrder(state, action.timeline.tracks),
        landing: true,
        stage: { stage: "ready", progress: 1 },
        removed: [],
        batches: [],
        undone: [],
      };
    case "landed":
      return state.landing ? { ...state, landing: false } : state;
    case "syncFailed":
      return { ...state, phase: "failed", stage: null };
    case "close":
      return { ...initialSessionState, toasts: state.toasts };
    case "restore":
      return restored(state, action.state);
    case "restoreProject":
      return state.phase === "empty" ? restored(state, action.state) : state;
    case "select":
      return { ...state, selection: action.ids };
    case "remove": {
      const fresh = [...new Set(action.ids)].filter((id) => !state.removed.includes(id));
      if (fresh.length === 0) return state;
      return {
        ...state,
        removed: [...state.removed, ...fresh],
        batches: [...state.batches, fresh.length],
        undone: [],
        selection: [],
      };
    }
    case "undo": {
      // A running sync was started without the removed files: bringing one back
      // now would lose it from the plan the sync returns.
      if (state.phase === "syncing" || state.removed.length === 0) return state;
      const n = state.batches.length > 0 ? state.batches[state.batches.length - 1] : 1;
      const from = Math.max(0, state.removed.length - n);
      return {
        ...state,
        removed: state.removed.slice(0, from),
        batches: state.batches.slice(0, -1),
        undone: [...(state.undone ?? []), state.removed.slice(from)],
      };
    }
    case "redo": {
      // The batch last taken back goes again, as one batch; clips since
      // removed another way are not counted twice.
      const undone = state.undone ?? [];
      if (state.phase === "syncing" || undone.length === 0) return state;
      const fresh = undone[undone.length - 1].filter((id) => !state.removed.includes(id));
      const rest = undone.slice(0, -1);
      if (fresh.length === 0) return { ...state, undone: rest };
      return {
        ...state,
        removed: [...state.removed, ...fresh],
        batches: [...state.batches, fresh.length],
        undone: rest,
        selection: [],
      };
    }
    case "undoIds": {
      if (state.phase === "syncing") return state;
      const wanted = new Set(action.ids);
      const ranges = batchRanges(state);
      const index = ranges.findIndex(
        ([from, to]) => to > from && state.removed.slice(from, to).every((id) => wanted.has(id)),
      );
      if (index < 0) return state;
      const [from, to] = ranges[index];
      return {
        ...state,
        removed: [...state.removed.slice(0, from), ...state.removed.slice(to)],
        batches: state.batches.filter((_, i) => i !== index),
        undone: [...(state.undone ?? []), state.removed.slice(from, to)],
      };
    }
    case "toggle": {
      const value = (state as unknown as Record<string, unknown>)[action.key];
      return typeof value === "boolean" ? { ...state, [action.key]: !value } : state;
    }
    case "view": {
      const next = { ...state };
      if (typeof action.zoom === "number") next.zoom = action.zoom;
      if (typeof action.scrollSec === "number") next.scrollSec = action.scrollSec;
      return next;
    }
    case "playhead":
      return { ...state, playheadSec: action.sec };
    case "focusClip":
      return { ...state, selection: [action.id], focus: { id: action.id, seq: (state.focus?.seq ?? 0) + 1 } };
    case "hover":
      return state.hover === action.id ? state : { ...state, hover: action.id };
    case "reorderTracks":
      return { ...state, tracks: action.tracks };
    case "toast":
      return { ...state, toasts: [...state.toasts.slice(-2), action.toast] };
    case "untoast": {
      const toasts = state.toasts.filter((toast) => toast.id !== action.id);
      return toasts.length === state.toasts.length ? state : { ...state, toasts };
    }
    case "exportBusy":
      return { ...state, exportBusy: action.busy, exportPct: 0 };
    case "exportProgress":
      return { ...state, exportPct: Math.max(state.exportPct, clampProgress(action.pct)) };
    default:
      return state;
  }
}
