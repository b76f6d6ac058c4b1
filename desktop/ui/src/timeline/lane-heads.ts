// What a lane head shows and how lanes are reordered.
//
// Badges: video lanes count down to V1 at the bottom of their group, audio
// lanes count A1, A2 … from the top. Names drop the planner's "CAM 2 — " or
// "REC 1 — " prefix and its " — Video" / " — Camera Audio" suffix; recorder
// lanes are named by their position among the recorder lanes.

import type { TimelineTrack } from "./timeline-types";

export type LaneIcon = "camera" | "wave" | "mic";

export interface LaneHead {
  badge: string;
  icon: LaneIcon;
  /** The shown name, or null when the lane is named "Audio {n}" by its `audioNumber`. */
  name: string | null;
  audioNumber: number | null;
  /** The full label (the head's hover title). */
  title: string;
}

const PREFIX = /^(?:CAM|REC) \d+ — /;
const SUFFIX = / — (?:Video|Camera Audio)$/;

export const shortLabel = (label: string): string => label.replace(PREFIX, "").replace(SUFFIX, "");

export const isVideo = (t: TimelineTrack): boolean => t.kind === "video";

/** The video lanes and the audio lanes, each in display order. */
export function laneGroups(tracks: readonly TimelineTrack[]): { video: TimelineTrack[]; audio: TimelineTrack[] } {
  return { video: tracks.filter(isVideo), audio: tracks.filter((t) => !isVideo(t)) };
}

/** Heads for the lanes in display order (video group first, then audio). */
export function laneHeads(video: readonly TimelineTrack[], audio: readonly TimelineTrack[]): LaneHead[] {
  const heads: LaneHead[] = video.map((t, i) => ({
    badge: "V" + (video.length - i),
    icon: "camera",
    name: shortLabel(t.label),
    audioNumber: null,
    title: t.label,
  }));
  let recorders = 0;
  audio.forEach((t, i) => {
    const cameraSound = /Camera Audio$/.test(t.label);
    heads.push({
      badge: "A" + (i + 1),
      icon: cameraSound ? "wave" : "mic",
      name: cameraSound ? shortLabel(t.label) : null,
      audioNumber: cameraSound ? null : ++recorders,
      title: t.label,
    });
  });
  return heads;
}

/**
 * The lane order after moving lane `id` to position `to` within its own
 * group: the video group followed by the audio group. Unchanged order gives
 * null.
 */
export function moveLane(tracks: readonly TimelineTrack[], id: string, to: number): TimelineTrack[] | null {
  const { video, audio } = laneGroups(tracks);
  const group = video.some((t) => t.id === id) ? video : audio;
  const from = group.findIndex((t) => t.id === id);
  if (from < 0) return null;
  const target = Math.max(0, Math.min(group.length - 1, Math.round(to)));
  if (target === from) return null;
  const [lane] = group.splice(from, 1);
  group.splice(target, 0, lane);
  return video.concat(audio);
}
