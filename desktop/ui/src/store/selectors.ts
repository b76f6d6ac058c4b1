// Values derived from the session state (never stored twice).

import type { TimelineClip } from "./model";
import type { SessionState } from "./session-state";

/** The clips not removed, in their order. */
export function visibleClips(state: SessionState): TimelineClip[] {
  if (state.removed.length === 0) return state.clips;
  const removed = new Set(state.removed);
  return state.clips.filter((clip) => !removed.has(clip.id));
}
