// Small clips, lanes and models for the timeline's tests.

import type { TimelineClip, TimelineModel, TimelineTrack } from "../../../src/timeline/timeline-types";

export function clip(id: string, atSec: number, durationSec: number, extra: Partial<TimelineClip> = {}): TimelineClip {
  return {
    id,
    sourceId: id,
    name: id + ".mov",
    path: "/media/" + id + ".mov",
    kind: "video",
    trackId: "v0",
    audioTrackId: null,
    atSec,
    durationSec,
    inSec: 0,
    outSec: durationSec,
    status: "locked",
    reason: null,
    confidence: null,
    driftPpm: 0,
    timecodePlaced: false,
    deviceKey: null,
    deviceLabel: null,
    codec: "h264",
    fps: 25,
    channels: 2,
    timecode: null,
    hasAudio: true,
    corrected: false,
    ...extra,
  };
}

export function track(id: string, label: string, clips: string[] = []): TimelineTrack {
  return { id, kind: id.startsWith("v") ? "video" : "audio", index: Number(id.slice(1)), label, clips };
}

export function model(clips: TimelineClip[], tracks: TimelineTrack[], extra: Partial<TimelineModel> = {}): TimelineModel {
  const end = clips.reduce((m, c) => Math.max(m, c.atSec + c.durationSec), 0);
  return {
    fps: 25,
    durationSec: end + 2,
    programmeEndSec: end,
    tracks,
    clips,
    stats: { files: clips.length, locked: clips.length, review: 0, tail: 0, tc: 0, footageSec: 0 },
    ...extra,
  };
}
