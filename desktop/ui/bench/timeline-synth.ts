// A synthetic day for the timeline benchmark: video lanes each with a
// camera-sound lane, recorder lanes, clips of 20 to 90 s with short pauses,
// and waveform peaks as the waveform command sends them (8 buckets a second,
// 64 to 2,048). Deterministic for a seed.

import type { TimelineClip, TimelineModel, TimelineTrack, WaveformPeaks } from "../src/store/model";

export interface SynthDay {
  timeline: TimelineModel;
  peaks: Record<string, WaveformPeaks>;
}

function random(seed: number): () => number {
  let s = seed >>> 0 || 1;
  return () => {
    s ^= s << 13;
    s ^= s >>> 17;
    s ^= s << 5;
    return (s >>> 0) / 4294967296;
  };
}

/** `lanes` lanes in thirds (video, camera sound, recorders) holding `clips` clip records. */
export function synthDay(lanes = 24, clips = 4000, seed = 7): SynthDay {
  const rnd = random(seed);
  const groups = Math.max(1, Math.floor(lanes / 3));
  const tracks: TimelineTrack[] = [];
  for (let i = groups - 1; i >= 0; i--) tracks.push({ id: "v" + i, kind: "video", index: i, label: `CAM ${i + 1} — Camera ${i + 1} — Video`, clips: [] });
  for (let i = 0; i < groups; i++) tracks.push({ id: "a" + i, kind: "audio", index: i, label: `CAM ${i + 1} — Camera ${i + 1} — Camera Audio`, clips: [] });
  for (let i = 0; i < lanes - 2 * groups; i++) tracks.push({ id: "a" + (groups + i), kind: "audio", index: groups + i, label: `REC ${i + 1} — Recorder`, clips: [] });
  const owners = tracks.filter((t) => t.kind === "video" || t.label.startsWith("REC"));
  const perLane = Math.ceil(clips / owners.length);
  const list: TimelineClip[] = [];
  const peaks: Record<string, WaveformPeaks> = {};
  let end = 0;
  owners.forEach((lane, li) => {
    let at = rnd() * 30;
    for (let k = 0; k < perLane && list.length < clips; k++) {
      const dur = 20 + rnd() * 70;
      const video = lane.kind === "video";
      const id = `c${li}_${k}`;
      const path = `/media/day/${lane.id}/${id}.${video ? "MP4" : "WAV"}`;
      const roll = rnd();
      const status = roll < 0.9 ? "locked" : roll < 0.96 ? "review" : "tail";
      list.push({
        id,
        sourceId: id,
        name: `${video ? "C" : "ZOOM"}${String(k + 1).padStart(4, "0")}.${video ? "MP4" : "WAV"}`,
        path,
        kind: video ? "video" : "audio",
        trackId: lane.id,
        audioTrackId: video ? "a" + lane.index : null,
        atSec: at,
        durationSec: dur,
        inSec: 0,
        outSec: dur,
        status,
        reason: status === "tail" ? "NO_COMMON_AUDIO" : null,
        confidence: status === "locked" ? 10 + rnd() * 30 : null,
        driftPpm: 0,
        timecodePlaced: rnd() < 0.2,
        deviceKey: null,
        deviceLabel: null,
        codec: video ? "h264" : "pcm_s24le",
        fps: video ? 25 : null,
        channels: video ? 2 : 1 + Math.floor(rnd() * 4),
        timecode: null,
        hasAudio: true,
        corrected: false,
      });
      const n = Math.min(2048, Math.max(64, Math.round(dur * 8)));
      const max: number[] = new Array(n);
      const min: number[] = new Array(n);
      const rms: number[] = new Array(n);
      let level = 0.4;
      for (let b = 0; b < n; b++) {
        level = Math.min(1, Math.max(0.05, level + (rnd() - 0.5) * 0.2));
        max[b] = Math.round(255 * level * (0.6 + 0.4 * rnd()));
        min[b] = Math.round(255 * level * (0.6 + 0.4 * rnd()));
        rms[b] = Math.round(max[b] * 0.45);
      }
      peaks[path] = { max, min, rms };
      at += dur + 0.5 + rnd() * 6;
    }
    end = Math.max(end, at);
  });
  for (const c of list) {
    tracks.find((t) => t.id === c.trackId)!.clips.push(c.id);
    if (c.audioTrackId) tracks.find((t) => t.id === c.audioTrackId)!.clips.push(c.id);
  }
  const count = (s: string) => list.filter((c) => c.status === s).length;
  return {
    timeline: {
      fps: 25,
      durationSec: end + 2,
      programmeEndSec: end,
      tracks,
      clips: list,
      stats: { files: list.length, locked: count("locked"), review: count("review"), tail: count("tail"), tc: 0, footageSec: 0 },
    },
    peaks,
  };
}
