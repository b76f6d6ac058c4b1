import { describe, expect, it } from "vitest";
import { codeToken, importErrorText, syncErrorText } from "../../src/controller/error-text";
import { exportOptions, pendingLayout, scanRoots, syncJob, trackOrder, waveformBuckets, waveformJob } from "../../src/controller/jobs";
import { defaultClipColors } from "../../src/settings/clip-colors";
import type { InventorySummary } from "../../src/store/model";
import { clip, state, track } from "../support/fixtures";

// Texts stand for themselves so the tests read which key was chosen.
const t = (key: string, values?: Record<string, unknown>) => (values ? `${key}${JSON.stringify(values)}` : key);

describe("code token", () => {
  it.each([
    ["NO_ROOTS", "NO_ROOTS"],
    ["scan failed: ENGINE_NO_RESULT (exit 1)", "ENGINE_NO_RESULT"],
    ["bad XML_BAD_RATE here", "XML_BAD_RATE"],
    ["A_B", null],
    ["lower_case_code", null],
    ["ENOSPC", null],
    ["xNO_ROOTS", null],
  ])("%s -> %s", (text, token) => {
    expect(codeToken(text)).toBe(token);
  });
});

describe("import error text", () => {
  it("names the code, else the message's code, else nothing", () => {
    expect(importErrorText(t, "NO_ROOTS", "whatever")).toBe("errImport · NO_ROOTS");
    expect(importErrorText(t, undefined, "ENGINE_CRASHED: exit 3")).toBe("errImport · ENGINE_CRASHED");
    expect(importErrorText(t, undefined, "spawn failed: EACCES")).toBe("errImport");
  });
});

describe("sync error text", () => {
  it.each([
    { why: "no verified group", code: "NO_VERIFIED_SYNC_GROUP", message: "", want: "syncErr.noShared" },
    { why: "too few, from the message", code: undefined, message: "TOO_FEW_SOURCES", want: "syncErr.noShared" },
    { why: "no audio", code: "NO_AUDIO_STREAMS", message: "", want: "syncErr.noAudio" },
    { why: "engine missing", code: undefined, message: "ENGINE_MISSING", want: "engineMissing" },
    { why: "spawn failure", code: undefined, message: "spawn failed: ENOENT", want: "engineMissing" },
    { why: "ENOSPC", code: "ENOSPC", message: "", want: "syncErr.disk" },
    { why: "the system's words", code: undefined, message: "write: No space left on device", want: "syncErr.disk" },
    { why: "disk full", code: "DISK_FULL", message: "", want: "syncErr.disk" },
    { why: "a colorspace is no full disk", code: undefined, message: "unsupported colorspace bt2020", want: "syncFailed. syncErr.retry" },
    { why: "an error about spaces in names is no full disk", code: undefined, message: "no spaces allowed", want: "syncFailed. syncErr.retry" },
    { why: "device overlap", code: "LINEAR_DEVICE_OVERLAP", message: "", want: "syncErr.overlap" },
    { why: "unknown code from the message", code: undefined, message: "parse: XML_BAD_RATE", want: "syncFailed. syncErr.retry · XML_BAD_RATE" },
    { why: "the code wins over the message", code: "WEIRD_THING", message: "no shared sound", want: "syncFailed. syncErr.retry · WEIRD_THING" },
  ])("$why", ({ code, message, want }) => {
    expect(syncErrorText(t, code, message, undefined)).toBe(want);
  });

  it("names the files the error line gave, joined by a comma", () => {
    expect(syncErrorText(t, "NO_VERIFIED_SYNC_GROUP", "", ["C0001.MP4", "ZOOM0001.WAV"])).toBe(
      'syncErr.noShared syncErr.files{"files":"C0001.MP4, ZOOM0001.WAV"}',
    );
  });
});

describe("jobs", () => {
  it("scan roots: the project's roots then the new paths, each once", () => {
    const inventory = { roots: ["/a", "/b"] } as InventorySummary;
    expect(scanRoots(inventory, ["/b", "/c", "/c"])).toEqual(["/a", "/b", "/c"]);
    expect(scanRoots(null, ["/x", "/x"])).toEqual(["/x"]);
  });

  it("sync job: the removed clips' paths in the order of clips", () => {
    const s = state({
      reportPath: "/r.json",
      clips: [clip("a"), clip("b"), clip("c")],
      removed: ["c", "a"],
    });
    expect(syncJob(s, "audio")).toEqual({
      reportPath: "/r.json",
      removedSourcePaths: ["/media/a.MOV", "/media/c.MOV"],
      clipOrder: "audio",
    });
  });

  it.each([
    [2, 64],
    [600, 2048],
    [0, 480],
    [null, 480],
    [30.06, 240],
  ])("a clip of %s s asks for %s buckets", (seconds, buckets) => {
    expect(waveformBuckets(seconds)).toBe(buckets);
  });

  it("waveform job: duration of the first clip with the path; 60 s when unknown", () => {
    const s = state({ clips: [clip("a", { durationSec: 20 }), clip("a2", { path: "/media/a.MOV", durationSec: 99 })] });
    expect(waveformJob(s, ["/media/a.MOV", "/other.wav"])).toEqual({
      sources: [
        { id: "/media/a.MOV", path: "/media/a.MOV", buckets: 160 },
        { id: "/other.wav", path: "/other.wav", buckets: 480 },
      ],
    });
  });

  it("track order: video bottom lane first, audio top lane first", () => {
    const tracks = [track("v2"), track("v0"), track("v1"), track("a3"), track("a4")];
    expect(trackOrder(tracks)).toEqual({ video: [1, 0, 2], audio: [3, 4] });
  });

  it("export options carry the edits and the settings", () => {
    const s = state({
      removed: ["a", "tail-s3"],
      tracks: [track("v0"), track("a1")],
      inventory: { rootName: "" } as InventorySummary,
    });
    const choices = { matchingTimecode: true, includeUnmatched: false, closeGaps: true, clipColors: defaultClipColors() };
    expect(exportOptions(s, choices)).toEqual({
      matchingTimecode: true,
      includeUnmatched: false,
      removedClipIds: ["a", "tail-s3"],
      trackOrder: { video: [0], audio: [1] },
      collapseGaps: { maxGapSec: 3, keepGapSec: 1 },
      labelColors: defaultClipColors(),
      sequenceName: "Corvanite · synced",
    });
    expect(exportOptions(s, { ...choices, closeGaps: false }).collapseGaps).toBeNull();
  });
});

describe("pending layout", () => {
  const inventory = {
    roots: ["/m"],
    files: 5,
    cameras: 2,
    recorders: 1,
    messages: [],
    devices: [
      { id: "dev-a", kind: "video", title: "Canon", count: 2 },
      { id: "dev-z", kind: "audio", title: "Zoom", count: 1 },
      { id: "dev-b", kind: "video", title: "Sony", count: 1 },
    ],
    clips: [
      { id: "src-1", path: "/m/A1.MOV", name: "A1.MOV", kind: "video", deviceId: "dev-a", durationSec: 10, codec: "h264", fps: 25, channels: 2, timecode: null, hasAudio: true },
      { id: "src-2", path: "/m/Z1.WAV", name: "Z1.WAV", kind: "audio", deviceId: "dev-z", durationSec: 30, codec: "pcm", fps: null, channels: 1, timecode: null, hasAudio: true },
      { id: "src-3", path: "/m/A2.MOV", name: "A2.MOV", kind: "video", deviceId: "dev-a", durationSec: 4, codec: "h264", fps: 25, channels: 2, timecode: null, hasAudio: true },
      { id: "src-4", path: "/m/B1.MP4", name: "B1.MP4", kind: "video", deviceId: "dev-b", durationSec: 7, codec: "h264", fps: 30, channels: 2, timecode: null, hasAudio: true },
      { id: "src-5", path: "/m/X.MOV", name: "X.MOV", kind: "video", deviceId: "dev-gone", durationSec: 7, codec: "h264", fps: 30, channels: 2, timecode: null, hasAudio: true },
    ],
  } as InventorySummary;

  it("one lane per device, clips end to end with 0.5 s between, unknown devices left out", () => {
    const { clips, tracks } = pendingLayout(inventory);
    expect(tracks.map((tr) => [tr.id, tr.kind, tr.index, tr.label])).toEqual([
      ["v1", "video", 1, "Sony"],
      ["v0", "video", 0, "Canon"],
      ["a2", "audio", 2, "Audio 1"],
    ]);
    expect(clips.map((c) => [c.id, c.trackId, c.atSec, c.status, c.deviceLabel])).toEqual([
      ["pending-src-1", "v0", 0, "pending", "Canon"],
      ["pending-src-2", "a2", 0, "pending", "Audio 1"],
      ["pending-src-3", "v0", 10.5, "pending", "Canon"],
      ["pending-src-4", "v1", 0, "pending", "Sony"],
    ]);
    expect(clips[2]).toMatchObject({ sourceId: "src-3", inSec: 0, outSec: 4, audioTrackId: null, driftPpm: 0, corrected: false });
  });
});
