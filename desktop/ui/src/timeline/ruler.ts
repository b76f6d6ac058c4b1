// Ruler ticks for a scale: major ticks at least 110 px apart carry their
// time; minor ticks divide them in four (steps of a minute or more) or five.

import type { TimelineScale } from "./timeline-scale";
import { timeText } from "./time-text";

const STEPS = [1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600, 7200];

export interface RulerTick {
  sec: number;
  x: number;
  major: boolean;
  /** hh:mm:ss on major ticks, else null. */
  label: string | null;
}

export function rulerSteps(P: number): { major: number; minor: number } {
  const major = STEPS.find((st) => st >= 110 / P) ?? 7200;
  const quarter = major / 4;
  return { major, minor: quarter >= 60 ? quarter : major / 5 };
}

export function rulerTicks(sc: TimelineScale): RulerTick[] {
  const { major, minor } = rulerSteps(sc.P);
  const first = Math.floor(sc.s / minor);
  const last = sc.s + sc.W / sc.P + minor;
  const ticks: RulerTick[] = [];
  // Ticks are counted in whole minor steps so long timelines gather no float drift.
  for (let k = first; k * minor <= last; k++) {
    const sec = k * minor;
    const q = sec / major;
    const isMajor = Math.abs(q - Math.round(q)) < 1e-6;
    ticks.push({ sec, x: (sec - sc.s) * sc.P, major: isMajor, label: isMajor ? timeText(sec) : null });
  }
  return ticks;
}
