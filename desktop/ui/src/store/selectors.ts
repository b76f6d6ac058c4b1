// Values derived from the session state (never stored twice).

import type { TimelineClip } from "./model";

/** The clips not removed, in their order (a new list). */
export function visibleClips(state: { readonly clips: readonly TimelineClip[]; readonly removed: readonly string[] }): TimelineClip[] {
  if (state.removed.length === 0) return state.clips.slice();
  const removed = new Set(state.removed);
  return state.clips.filter((clip) => !removed.has(clip.id));
}
