// The results list: every file that did not sync, needs a look, or was
// skipped by the scan, with its reason code. Derived, never stored.

import type { SessionState } from "./session-state";
import { visibleClips } from "./selectors";

export interface ResultEntry {
  /** The timeline clip, for the entries the timeline shows. */
  clipId: string | null;
  name: string;
  /** A clip's reason code, or the scan's skip code. */
  reason: string | null;
  /** The key of a clip's reason in words. */
  reasonKey?: string;
}

/**
 * The key of the words for why a clip did not sync. A clip whose sound matched
 * nothing while other devices were rolling by their clocks is not told that
 * nothing else was rolling, nor to add files that are already here.
 */
export function reasonKey(clip: { reason: string | null; rollingByClock?: boolean | null }): string {
  if (clip.reason === "NO_COMMON_AUDIO" && clip.rollingByClock === true) return "status.rollingNoMatch";
  return `status.reason.${clip.reason ?? ""}`;
}

export interface ResultGroups {
  notSynced: ResultEntry[];
  review: ResultEntry[];
  skipped: ResultEntry[];
  /** Skipped files the scan counted but did not name. */
  skippedUnnamed: number;
}

// Files the user meant to sync come first; sidecars and system files last.
const FIRST = ["probe-failed", "fingerprint-failed", "no-supported-media-stream", "exact-copy", "proxy"];
const rank = (code: string | null) => {
  const at = FIRST.indexOf(code ?? "");
  return at < 0 ? FIRST.length : at;
};

export function resultGroups(state: SessionState): ResultGroups {
  const synced = state.timeline ? visibleClips(state) : [];
  const entry = (status: string) =>
    synced.filter((c) => c.status === status).map((c) => ({ clipId: c.id, name: c.name, reason: c.reason, reasonKey: reasonKey(c) }));
  const named = state.inventory?.skipped ?? [];
  const counted = (state.inventory?.messages ?? []).reduce((sum, m) => sum + (Number(m.count) || 0), 0);
  return {
    notSynced: entry("tail"),
    review: entry("review"),
    skipped: named
      .map((s) => ({ clipId: null, name: s.name, reason: s.code }))
      .sort((a, b) => rank(a.reason) - rank(b.reason)),
    skippedUnnamed: Math.max(0, counted - named.length),
  };
}

export const resultCount = (g: ResultGroups): number =>
  g.notSynced.length + g.review.length + g.skipped.length + g.skippedUnnamed;

/** Nothing to line a lone file or device up against. */
export function lonePick(state: SessionState): "oneFile" | "oneDevice" | null {
  const inv = state.inventory;
  if (!inv) return null;
  if (inv.files === 1) return "oneFile";
  const devices = (inv.devices ?? []).filter((d) => d.count > 0).length;
  return devices === 1 ? "oneDevice" : null;
}
