// The last synced project, kept in the page's storage so a restart can show it
// again. Pure: a record from the state, its text read back, and how many of
// its files a fresh scan finds changed or gone.

import type { InventorySummary } from "../store/model";
import type { SessionState } from "../store/session-state";

export const PROJECT_KEY = "corvanite.lastProject";
const VERSION = 1;
/** Larger projects are not kept: the page's storage holds a few megabytes at most. */
const MAX_CHARS = 3_000_000;

type Kept = Pick<
  SessionState,
  "inventory" | "reportPath" | "resultPath" | "timeline" | "clips" | "tracks" | "removed" | "batches" | "syncMs"
>;

export interface SavedProject {
  version: number;
  state: Kept;
}

/** The text to keep for a synced project, or null (nothing synced, or too large). */
export function projectText(state: SessionState): string | null {
  if (state.phase !== "synced" || !state.timeline || !state.inventory || !state.reportPath || !state.resultPath) return null;
  const { inventory, reportPath, resultPath, timeline, clips, tracks, removed, batches, syncMs } = state;
  const record: SavedProject = {
    version: VERSION,
    state: { inventory, reportPath, resultPath, timeline, clips, tracks, removed, batches, syncMs },
  };
  const text = JSON.stringify(record);
  return text.length <= MAX_CHARS ? text : null;
}

/** A kept project read back, or null for anything unreadable or of another version. */
export function readProject(text: string | undefined): SavedProject | null {
  if (!text) return null;
  try {
    const record = JSON.parse(text) as SavedProject;
    const s = record?.state;
    if (record?.version !== VERSION || !s?.inventory || !s.timeline || !Array.isArray(s.clips)) return null;
    if (!Array.isArray(s.inventory.roots) || !Array.isArray(s.inventory.clips)) return null;
    return record;
  } catch {
    return null;
  }
}

/** How many of the kept files a fresh scan finds changed (size or length) or gone, new files included. */
export function changedFiles(kept: InventorySummary, fresh: InventorySummary): number {
  const now = new Map(fresh.clips.map((c) => [c.path, c]));
  let changed = 0;
  for (const clip of kept.clips) {
    const seen = now.get(clip.path);
    if (!seen || seen.sizeBytes !== clip.sizeBytes || seen.durationSec !== clip.durationSec) changed += 1;
    now.delete(clip.path);
  }
  return changed + now.size;
}
