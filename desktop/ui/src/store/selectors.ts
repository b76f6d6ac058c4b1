// Values derived from the session state (never stored twice).

import type { TimelineClip } from "./model";

/** The clips not removed, in their order (a new list). */
export function visibleClips(state: { readonly clips: readonly TimelineClip[]; readonly removed: readonly string[] }): TimelineClip[] {
  if (state.removed.length === 0) return state.clips.slice();
  const removed = new Set(state.removed);
  return state.clips.filter((clip) => !removed.has(clip.id));
}

/**
 * The ids among `next` of the files removed from `before`: a new scan gives its
 * clips new ids, and a file the user removed stays removed (matched by path).
 */
export function removedAgain(before: { readonly clips: readonly TimelineClip[]; readonly removed: readonly string[] }, next: readonly TimelineClip[]): string[] {
  if (before.removed.length === 0) return [];
  const removed = new Set(before.removed);
  const paths = new Set(before.clips.filter((c) => removed.has(c.id)).map((c) => c.path));
  return next.filter((c) => paths.has(c.path)).map((c) => c.id);
}
