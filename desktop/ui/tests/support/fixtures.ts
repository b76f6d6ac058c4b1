// Small records for unit tests: clips, tracks and models built in code.

import type { TimelineClip, TimelineModel, TimelineTrack } from "../../src/store/model";
import { initialSessionState, type SessionState } from "../../src/store/session-state";

export function clip(id: string, extra: Partial<TimelineClip> = {}): TimelineClip {
  return {
    id,
    sourceId: id,
    name: `${id}.MOV`,
    path: `/media/${id}.MOV`,
    kind: "video",
    trackId: "v0",
    audioTrackId: null,
    atSec: 0,
    durationSec: 10,
    inSec: 0,
    outSec: 10,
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

export function track(id: string, extra: Partial<TimelineTrack> = {}): TimelineTrack {
  const kind = id.startsWith("v") ? "video" : "audio";
  return { id, kind, index: Number(id.slice(1)), label: id.toUpperCase(), clips: [], ...extra };
}

export function model(tracks: TimelineTrack[], clips: TimelineClip[] = [], extra: Partial<TimelineModel> = {}): TimelineModel {
  return {
    fps: 25,
    durationSec: 60,
    programmeEndSec: 58,
    tracks,
    clips,
    stats: { files: clips.length, locked: clips.length, review: 0, tail: 0 },
    ...extra,
  };
}

export function state(extra: Partial<SessionState> = {}): SessionState {
  return { ...initialSessionState, ...extra };
}
