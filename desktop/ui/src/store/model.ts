// What the engine sends the window: the scan's inventory summary, the sync's
// timeline model and the waveform peaks, as plain records.

export interface InventoryDevice {
  id: string;
  kind: "video" | "audio" | string;
  title: string;
  count: number;
}

export interface InventoryClip {
  id: string;
  path: string;
  name: string;
  kind: "video" | "audio" | string;
  deviceId: string;
  durationSec: number;
  codec: string | null;
  fps: number | null;
  channels: number;
  timecode: string | null;
  sizeBytes?: number | null;
  hasAudio: boolean;
}

export interface InventorySummary {
  roots: string[];
  rootName?: string;
  folderCount?: number;
  files: number;
  cameras: number;
  recorders: number;
  timecodeDevices?: number;
  timecodeClips?: number;
  noAudio?: number;
  footageSec?: number;
  messages: { code: string; count: number }[];
  /** Skipped files by name with the reason code (the first few hundred). */
  skipped?: { name: string; code: string }[];
  devices: InventoryDevice[];
  clips: InventoryClip[];
}

export type ClipStatus = "locked" | "review" | "tail" | "pending";

export interface TimelineClip {
  id: string;
  sourceId: string;
  name: string;
  path: string;
  kind: "video" | "audio" | string;
  trackId: string;
  audioTrackId: string | null;
  atSec: number;
  durationSec: number;
  inSec: number;
  outSec: number;
  status: ClipStatus | string;
  reason: string | null;
  /** Whether other devices were rolling at its time by their clocks (the
   *  clock rescue proposed partners for it); absent when the engine does not say. */
  rollingByClock?: boolean | null;
  confidence: number | null;
  driftPpm?: number;
  deviceId?: string | null;
  timecodePlaced: boolean;
  deviceKey: string | null;
  deviceLabel: string | null;
  codec: string | null;
  fps: number | null;
  channels: number;
  timecode: string | null;
  hasAudio: boolean;
  corrected: boolean;
  dropped?: boolean;
}

export interface TimelineTrack {
  id: string;
  kind: "video" | "audio";
  index: number;
  label: string;
  clips: string[];
}

export interface TimelineStats {
  files: number;
  locked: number;
  review: number;
  tail: number;
  tc?: number;
  footageSec?: number;
}

export interface TimelineModel {
  fps: number;
  durationSec: number;
  programmeEndSec: number;
  tracks: TimelineTrack[];
  clips: TimelineClip[];
  stats: TimelineStats;
  devices?: { key: string; kind: string; label: string; sourceIds: string[] }[];
  corrections?: unknown[];
  drift?: unknown[];
  timings?: { cached: number };
  overlaps?: { deviceLabel: string | null; deviceKey: string }[];
}

/** Per source: bucket values 0..255 (or null), as the waveform command gives them. */
export interface WaveformPeaks {
  max: number[] | null;
  min: number[] | null;
  rms: number[] | null;
}
