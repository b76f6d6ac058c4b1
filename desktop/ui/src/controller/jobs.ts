// The engine jobs the window builds, and the pending layout shown before the
// first sync. Pure functions over the session state and settings.

import type { ClipColors } from "../settings/clip-colors";
import type { InventorySummary, TimelineClip, TimelineTrack } from "../store/model";
import type { SessionState } from "../store/session-state";

/** The scan's roots: the project's roots, then the new paths, without repeats (first kept). */
export function scanRoots(inventory: InventorySummary | null, paths: string[]): string[] {
  return [...new Set([...(inventory?.roots ?? []), ...paths])];
}

export function syncJob(state: SessionState, clipOrder: string) {
  const removed = new Set(state.removed);
  return {
    reportPath: state.reportPath,
    removedSourcePaths: state.clips.filter((clip) => removed.has(clip.id)).map((clip) => clip.path),
    clipOrder,
  };
}

/** Waveform buckets: 8 per second of the clip, held between 64 and 2048; 60 s when unknown. */
export function waveformBuckets(durationSec: number | null | undefined): number {
  const seconds = typeof durationSec === "number" && durationSec > 0 ? durationSec : 60;
  return Math.min(2048, Math.max(64, Math.floor(seconds * 8 + 0.5)));
}

export function waveformJob(state: SessionState, paths: string[]) {
  return {
    sources: paths.map((path) => ({
      id: path,
      path,
      buckets: waveformBuckets(state.clips.find((clip) => clip.path === path)?.durationSec),
    })),
  };
}

export interface ExportChoices {
  matchingTimecode: boolean;
  includeUnmatched: boolean;
  closeGaps: boolean;
  clipColors: ClipColors;
}

/** Lane numbers for the export: video bottom lane first, audio top lane first. */
export function trackOrder(tracks: TimelineTrack[]) {
  return {
    video: tracks.filter((t) => t.kind === "video").map((t) => t.index).reverse(),
    audio: tracks.filter((t) => t.kind === "audio").map((t) => t.index),
  };
}

/**
 * The words an export writes into its file for what did not sync (the marker
 * where they begin and each clip's note), in the window's language at the
 * moment of the export; without them the engine writes its own.
 *   {notSynced: "Not synced", noMatch: "no match", reasons: {NO_AUDIO: "no audio in this file", …}}
 */
export interface ExportTexts {
  notSynced: string;
  noMatch: string;
  reasons: Record<string, string>;
}

export const EXPORT_REASON_CODES = [
  "NO_AUDIO", "SILENT_AUDIO", "NO_COMMON_AUDIO", "TOO_SHORT", "AMBIGUOUS_MATCH", "PROBE_FAILED", "UNSUPPORTED_AUDIO", "UNMATCHED",
] as const;

export function exportTexts(t: (key: string) => string): ExportTexts {
  return {
    notSynced: t("status.tail"),
    noMatch: t("status.reason.UNMATCHED"),
    reasons: Object.fromEntries(EXPORT_REASON_CODES.map((code) => [code, t(`status.reason.${code}`)])),
  };
}

/** `name`: the project's name as the window says it; the inventory's when not given. */
export function exportOptions(state: SessionState, choices: ExportChoices, name = state.inventory?.rootName, texts?: ExportTexts) {
  return {
    matchingTimecode: choices.matchingTimecode,
    includeUnmatched: choices.includeUnmatched,
    removedClipIds: [...state.removed],
    trackOrder: trackOrder(state.tracks),
    collapseGaps: choices.closeGaps ? { maxGapSec: 3, keepGapSec: 1 } : null,
    labelColors: choices.clipColors,
    sequenceName: `${name || "Corvanite"} · synced`,
    ...(texts ? { texts } : {}),
  };
}

/**
 * Before the first sync: one lane per device, each device's clips laid end to
 * end with 0.5 s between them, all "pending".
 */
export function pendingLayout(inventory: InventorySummary): { clips: TimelineClip[]; tracks: TimelineTrack[] } {
  const videoDevices = inventory.devices.filter((d) => d.kind === "video");
  const audioDevices = inventory.devices.filter((d) => d.kind === "audio");
  const videoLanes = videoDevices.map((device, i) => ({
    device,
    track: { id: `v${i}`, kind: "video" as const, index: i, label: device.title, clips: [] as string[] },
    end: 0,
  }));
  const audioLanes = audioDevices.map((device, i) => {
    const index = videoDevices.length + i;
    return {
      device,
      track: { id: `a${index}`, kind: "audio" as const, index, label: `Audio ${i + 1}`, clips: [] as string[] },
      end: 0,
    };
  });
  const clips: TimelineClip[] = [];
  for (const item of inventory.clips) {
    const lanes = item.kind === "video" ? videoLanes : audioLanes;
    const lane = lanes.find((l) => l.device.id === item.deviceId);
    if (!lane) continue;
    const duration = item.durationSec || 0;
    const clip: TimelineClip = {
      id: `pending-${item.id}`,
      sourceId: item.id,
      name: item.name,
      path: item.path,
      kind: item.kind,
      durationSec: item.durationSec,
      codec: item.codec,
      fps: item.fps,
      channels: item.channels,
      timecode: item.timecode,
      hasAudio: item.hasAudio,
      deviceId: item.deviceId,
      deviceKey: item.deviceId,
      deviceLabel: lane.track.label,
      trackId: lane.track.id,
      audioTrackId: null,
      atSec: lane.end,
      inSec: 0,
      outSec: item.durationSec,
      status: "pending",
      reason: null,
      confidence: null,
      driftPpm: 0,
      timecodePlaced: false,
      corrected: false,
    };
    lane.track.clips.push(clip.id);
    lane.end += duration + 0.5;
    clips.push(clip);
  }
  const tracks = [
    ...videoLanes.map((l) => l.track).reverse(),
    ...audioLanes.map((l) => l.track),
  ];
  return { clips, tracks };
}
