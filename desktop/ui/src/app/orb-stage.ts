// The action orb's visibility stages and press rules. Pure: times come in.
//
//   hidden --wanted, 320 ms (0 reduced or was leaving)--> entering --950 ms (200)--> shown
//   shown|entering --not wanted--> leaving --320 ms (200)--> hidden

export type OrbStage = "hidden" | "entering" | "shown" | "leaving";

export interface StageStep {
  /** The stage to take after `afterMs` (0: at once). */
  next: OrbStage;
  afterMs: number;
}

/** The next step from a stage, given whether the orb is wanted; null when it stays. */
export function nextStage(stage: OrbStage, wanted: boolean, reduced: boolean, wasLeaving = false): StageStep | null {
  if (wanted) {
    if (stage === "hidden" || stage === "leaving") {
      return { next: "entering", afterMs: reduced || wasLeaving || stage === "leaving" ? 0 : 320 };
    }
    if (stage === "entering") return { next: "shown", afterMs: reduced ? 200 : 950 };
    return null;
  }
  if (stage === "shown" || stage === "entering") return { next: "leaving", afterMs: 0 };
  if (stage === "leaving") return { next: "hidden", afterMs: reduced ? 200 : 320 };
  return null;
}

export const PRESS_GAP_MS = 450;
export const MODE_SETTLE_MS = 600;

/** Whether a press counts: not disabled, shown, and clear of the last press and mode change. */
export function pressAccepted(o: {
  disabled: boolean;
  stage: OrbStage;
  covered: boolean;
  now: number;
  lastPress: number;
  lastModeChange: number;
}): boolean {
  if (o.disabled || o.covered || o.stage !== "shown") return false;
  if (o.now - o.lastPress < PRESS_GAP_MS) return false;
  return o.now - o.lastModeChange >= MODE_SETTLE_MS;
}
