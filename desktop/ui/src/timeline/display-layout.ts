// Display gap closing: the view's own mirror of the export's gap closing.
// Pauses of more than 3 s between takes shrink to 1 s (in whole frames);
// clips that did not sync follow 1 s after the programme. Every clip moves on
// its own (sync groups are not kept rigid here).
//
//   before:  [a 0-10]          (5 s pause)          [b 15-20]      tail [t 40-45]
//   after:   [a 0-10] (1 s) [b 11-16] (1 s) [t 17-22]
//
// The tail list always starts 1 s after the programme, also when a tail clip
// lay before the programme's new end (the pulled-back programme would cover it).

import type { TimelineClip, TimelineModel } from "./timeline-types";
import { DEFAULT_FPS } from "./timeline-constants";

export interface DisplayLayout {
  /** Visible clips at their displayed places (copies when moved), main list then tail list. */
  clips: TimelineClip[];
  durationSec: number;
  programmeEndSec: number;
}

const MAX_GAP_SEC = 3;
const KEEP_GAP_SEC = 1;

const endOf = (c: TimelineClip): number => c.atSec + c.durationSec;

function squeeze(list: TimelineClip[], fps: number, start: number | null): { clips: TimelineClip[]; end: number } {
  // The slack keeps float noise (3.9999999 frames) from losing a frame, as the export does.
  const wholeFrames = (sec: number): number => Math.floor(sec * fps + 1e-9) / fps;
  const sorted = list.map((c, i) => ({ c, i })).sort((p, q) => p.c.atSec - q.c.atSec || p.i - q.i);
  let occupiedEnd: number | null = null;
  let removedSec = 0;
  let end = 0;
  const out: TimelineClip[] = [];
  for (const { c } of sorted) {
    const a = c.atSec;
    const e = endOf(c);
    if (occupiedEnd === null) {
      // The tail list starts at its start point also when its first clip lay
      // earlier: closed gaps pull the programme back over it, and clips must
      // not end up drawn on top of each other.
      if (start !== null) removedSec = wholeFrames(a - start);
      occupiedEnd = e;
    } else if (a > occupiedEnd + MAX_GAP_SEC) {
      removedSec += wholeFrames(a - occupiedEnd - KEEP_GAP_SEC);
      occupiedEnd = e;
    } else if (e > occupiedEnd) {
      occupiedEnd = e;
    }
    const moved = removedSec === 0 ? c : { ...c, atSec: a - removedSec };
    out.push(moved);
    end = Math.max(end, endOf(moved));
  }
  return { clips: out, end };
}

/** `visible`: the state's clips without the removed ones, in their order. */
export function displayLayout(visible: TimelineClip[], model: TimelineModel | null, closeGaps: boolean): DisplayLayout {
  if (!model || !closeGaps) {
    const programmeEndSec = model ? model.programmeEndSec : visible.reduce((m, c) => Math.max(m, endOf(c)), 0);
    const durationSec = model ? model.durationSec : programmeEndSec + 1;
    return { clips: visible, durationSec, programmeEndSec };
  }
  const fps = model.fps > 0 ? model.fps : DEFAULT_FPS;
  const main = squeeze(visible.filter((c) => c.status !== "tail"), fps, null);
  const tailClips = visible.filter((c) => c.status === "tail");
  const tail = tailClips.length ? squeeze(tailClips, fps, main.end + KEEP_GAP_SEC) : { clips: [], end: 0 };
  return {
    clips: main.clips.concat(tail.clips),
    durationSec: Math.max(main.end, tail.end),
    programmeEndSec: main.end,
  };
}
