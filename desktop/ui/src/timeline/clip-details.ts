// The hover details of a clip and where their tooltip stands. Pure: texts
// come through the `t` it is given; positions are window pixels.

import type { TimelineClip } from "./timeline-types";
import { timeText } from "./time-text";
import { reasonKey } from "../store/results";

export type TextFn = (key: string, params?: Record<string, unknown>) => string;

export interface ClipDetails {
  name: string;
  /** Tone of the status dot (the stylesheet's `.dot--<tone>`). */
  dot: DotTone;
  status: string;
  /** Rounded confidence, or null. */
  confidence: number | null;
  /** Duration, codec, rate, channels, timecode, position, drift (always left to right). */
  facts: string;
}

export type DotTone = "camera" | "recorder" | "review" | "tail" | "pending";

const SEP = " · ";
/** The separator after the status word: held to the word before it, so a wrapped line never starts with it. */
const HELD_SEP = "\u00a0· ";

const isVideoKind = (c: TimelineClip): boolean => c.kind === "video";

function rateText(fps: number): string {
  return String(Math.round(fps * 1000) / 1000);
}

/** `atSec`: the clip's displayed position. */
export function clipDetails(c: TimelineClip, atSec: number, fps: number, t: TextFn): ClipDetails {
  let dot: DotTone = "pending";
  let status: string;
  switch (c.status) {
    case "locked":
      status = t(c.timecodePlaced ? "status.lockedTc" : "status.lockedConfirmed");
      dot = isVideoKind(c) ? "camera" : "recorder";
      break;
    case "review":
      status = t("status.reviewLong");
      dot = "review";
      break;
    case "tail": {
      const key = reasonKey(c);
      const reason = c.reason ? t(key) : "";
      status = t("tail").toUpperCase() + HELD_SEP + (reason && reason !== key ? reason : (c.reason ?? ""));
      dot = "tail";
      break;
    }
    default:
      status = t("status.pending");
  }
  const parts: string[] = [timeText(c.durationSec), c.codec || "—"];
  if (c.fps != null && c.fps > 0) parts.push(rateText(c.fps) + " fps");
  parts.push(c.channels != null && c.channels > 0 ? c.channels + " ch" : t("status.reason.NO_AUDIO"));
  let facts = parts.join(SEP);
  if (c.timecode) facts += SEP + "TC " + c.timecode;
  if (c.status !== "pending") facts += SEP + "@ " + timeText(atSec, fps, true);
  if (c.driftPpm) facts += SEP + c.driftPpm.toFixed(1) + " ppm";
  return {
    name: c.name,
    dot,
    status,
    confidence: c.confidence != null && Number.isFinite(c.confidence) ? Math.round(c.confidence) : null,
    facts,
  };
}

export interface ClipBox {
  left: number;
  top: number;
  width: number;
  height: number;
}

/**
 * Where the tooltip stands: centred above the clip 8 px away, below it when
 * the clip's top is within 130 px of the window's top; the centre is held
 * between 180 px and the window width less 180 px.
 */
export function tooltipPlace(clip: ClipBox, windowWidth: number): { centreX: number; y: number; below: boolean } {
  const centre = clip.left + clip.width / 2;
  const centreX = Math.max(180, Math.min(windowWidth - 180, centre));
  const below = clip.top < 130;
  return { centreX, y: below ? clip.top + clip.height + 8 : clip.top - 8, below };
}

/** The context menu's corner, held inside the window. */
export function menuPlace(x: number, y: number, windowWidth: number, windowHeight: number): { left: number; top: number } {
  return {
    left: Math.max(8, Math.min(windowWidth - 248, x)),
    top: Math.max(8, Math.min(windowHeight - 190, y)),
  };
}
