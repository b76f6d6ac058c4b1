// Selection rules of the timeline's pointer and menu gestures. Pure: each
// takes the current selection and answers the next one, or null when the
// gesture leaves it as it is. The last id of a selection is the clip selected last.

import type { TimelineClip } from "./timeline-types";

export interface Modifiers {
  shiftKey: boolean;
  ctrlKey: boolean;
  metaKey: boolean;
}

/** `button` as the DOM numbers it: 0 primary, 2 secondary. */
export function pressClip(
  selection: readonly string[],
  clip: TimelineClip,
  button: number,
  mods: Modifiers,
  displayed: readonly TimelineClip[],
): string[] | null {
  const id = clip.id;
  const selected = selection.includes(id);
  if (button === 2) return selected ? null : [id];
  if (mods.ctrlKey || mods.metaKey) return selected ? selection.filter((s) => s !== id) : [...selection, id];
  if (mods.shiftKey && selection.length > 0) {
    const lastId = selection[selection.length - 1];
    const last = displayed.find((c) => c.id === lastId);
    let range: string[] = [id];
    if (last && last.trackId === clip.trackId) {
      const lane = displayed.filter((c) => c.trackId === clip.trackId).sort((a, b) => a.atSec - b.atSec);
      const i = lane.findIndex((c) => c.id === lastId);
      const j = lane.findIndex((c) => c.id === id);
      if (i >= 0 && j >= 0) {
        const step = j >= i ? 1 : -1;
        range = [];
        for (let k = i; k !== j + step; k += step) range.push(lane[k].id);
      }
    }
    return addIds(selection, range);
  }
  return selected ? null : [id];
}

/** `ids` added after the current selection, without repeats (`ids` keep their order, the last stays last). */
export function addIds(selection: readonly string[], ids: readonly string[]): string[] {
  const adding = new Set(ids);
  return selection.filter((s) => !adding.has(s)).concat(ids.filter((s, i) => ids.indexOf(s) === i));
}

/** A press on a lane head: that lane's clips alone, or added with Shift or Meta (Ctrl does not count). */
export function pressLaneHead(selection: readonly string[], laneClipIds: readonly string[], mods: Modifiers): string[] {
  return mods.shiftKey || mods.metaKey ? addIds(selection, laneClipIds) : [...laneClipIds];
}

/** A head shows as selected when every clip of a non-empty lane is selected. */
export function laneSelected(selection: readonly string[], laneClipIds: readonly string[]): boolean {
  if (selection.length === 0 || laneClipIds.length === 0) return false;
  const set = new Set(selection);
  return laneClipIds.every((id) => set.has(id));
}

/** A press on the lane background: cleared unless Shift or Meta is held. */
export function pressBackground(selection: readonly string[], mods: Modifiers): string[] | null {
  if (mods.shiftKey || mods.metaKey || selection.length === 0) return null;
  return [];
}
