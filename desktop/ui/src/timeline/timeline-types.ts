// The records the timeline view reads: the engine's timeline model (as the
// `sync` answer carries it), its clips and lanes, and waveform peaks.
// Times are seconds on the timeline; peaks are integers 0..255 per bucket.

export type ClipStatus = "locked" | "review" | "tail" | "pending";
export type TrackKind = "video" | "audio";

export interface TimelineClip {
  id: string;
  sourceId: string;
  name: string;
  path: string;
  kind: string;
  trackId: string;
  audioTrackId: string | null;
  atSec: number;
  durationSec: number;
  inSec: number;
  outSec: number;
  status: ClipStatus | string;
  reason: string | null;
  confidence: number | null;
  driftPpm?: number;
  deviceId?: string | null;
  timecodePlaced: boolean;
  deviceKey: string | null;
  deviceLabel: string | null;
  codec: string | null;
  fps: number | null;
  channels: number | null;
  timecode: string | null;
  hasAudio?: boolean;
  corrected: boolean;
  dropped?: boolean;
}

export interface TimelineTrack {
  id: string;
  kind: TrackKind | string;
  index: number;
  label: string;
  clips: string[];
}

export interface TimelineStats {
  files: number;
  locked: number;
  review: number;
  tail: number;
  tc: number;
  footageSec: number;
}

export interface TimelineModel {
  fps: number;
  durationSec: number;
  programmeEndSec: number;
  tracks: TimelineTrack[];
  clips: TimelineClip[];
  stats: TimelineStats;
  devices?: unknown[];
  corrections?: unknown[];
  drift?: unknown[];
  timings?: { cached: number };
  overlaps?: { deviceLabel: string | null; deviceKey: string }[];
}

/** Peaks as the engine sends them: three lists of the same length, or null. */
export interface WaveformPeaks {
  max: number[];
  min: number[];
  rms: number[];
}

export type PeaksMap = Record<string, WaveformPeaks | null | undefined>;
