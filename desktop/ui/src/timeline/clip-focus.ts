// Moving the keyboard's focus among the timeline's clips. Pure: lanes are
// lists of clips in time order, top lane first.
//
//   lanes [a b c] [d e], focus b:  Right -> c, Left -> a, Down -> the clip of
//   the lane below nearest in time to b (d or e), Home -> a, End -> c.

export interface FocusClip {
  id: string;
  atSec: number;
}

export type FocusKey = "ArrowLeft" | "ArrowRight" | "ArrowUp" | "ArrowDown" | "Home" | "End";

export const FOCUS_KEYS: ReadonlySet<string> = new Set(["ArrowLeft", "ArrowRight", "ArrowUp", "ArrowDown", "Home", "End"]);

function place(lanes: readonly (readonly FocusClip[])[], id: string | null): [number, number] | null {
  if (id === null) return null;
  for (let l = 0; l < lanes.length; l++) {
    const i = lanes[l].findIndex((c) => c.id === id);
    if (i >= 0) return [l, i];
  }
  return null;
}

function nearestIn(lane: readonly FocusClip[], sec: number): FocusClip {
  let best = lane[0];
  for (const c of lane) if (Math.abs(c.atSec - sec) < Math.abs(best.atSec - sec)) best = c;
  return best;
}

/**
 * The clip to focus after `key`, from the focused clip `id` (null, or a clip
 * no longer shown: the first clip of the first lane that has any). Keeps the
 * focus at an edge; null only when there is no clip at all.
 */
export function nextFocusedClip(lanes: readonly (readonly FocusClip[])[], id: string | null, key: FocusKey): string | null {
  const at = place(lanes, id);
  if (!at) return lanes.find((l) => l.length > 0)?.[0].id ?? null;
  const [l, i] = at;
  const lane = lanes[l];
  switch (key) {
    case "ArrowLeft":
      return lane[Math.max(0, i - 1)].id;
    case "ArrowRight":
      return lane[Math.min(lane.length - 1, i + 1)].id;
    case "Home":
      return lane[0].id;
    case "End":
      return lane[lane.length - 1].id;
    case "ArrowUp":
    case "ArrowDown": {
      const step = key === "ArrowUp" ? -1 : 1;
      for (let k = l + step; k >= 0 && k < lanes.length; k += step) {
        if (lanes[k].length > 0) return nearestIn(lanes[k], lane[i].atSec).id;
      }
      return lane[i].id;
    }
  }
}
