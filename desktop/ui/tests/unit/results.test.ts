import { describe, expect, it } from "vitest";
import { ownErrorKey, importErrorText, syncErrorText } from "../../src/controller/error-text";
import { changedFiles, projectText, readProject } from "../../src/controller/project-memory";
import { timeLeftSec } from "../../src/controller/time-left";
import type { InventoryClip, InventorySummary } from "../../src/store/model";
import { lonePick, reasonKey, resultCount, resultGroups } from "../../src/store/results";
import { sessionReducer } from "../../src/store/session-reducer";
import { clip, model, state, track } from "../support/fixtures";

const t = (key: string, values?: Record<string, unknown>) => (values ? `${key}${JSON.stringify(values)}` : key);

function inventory(extra: Partial<InventorySummary> = {}): InventorySummary {
  return { roots: ["/s"], files: 3, cameras: 2, recorders: 1, messages: [], devices: [], clips: [], ...extra };
}

const file = (path: string, sizeBytes = 10, durationSec = 5) => ({ path, sizeBytes, durationSec }) as InventoryClip;

describe("results list", () => {
  it("names what did not sync, what needs a look and what was skipped, with their reasons; removed clips are left out", () => {
    const clips = [
      clip("a", { status: "locked" }),
      clip("b", { status: "tail", reason: "NO_COMMON_AUDIO", name: "B.MP4" }),
      clip("c", { status: "review", name: "C.MP4" }),
      clip("d", { status: "tail", reason: "TOO_SHORT" }),
    ];
    const s = state({
      timeline: model([track("v1")], clips),
      clips,
      removed: ["d"],
      inventory: inventory({
        messages: [
          { code: "probe-failed", count: 1 },
          { code: "metadata-sidecar", count: 1 },
          { code: "folder-unreadable", count: 2 },
        ],
        skipped: [
          { name: "CamB/C0003M01.XML", code: "metadata-sidecar" },
          { name: "CamB/C0003.MP4", code: "probe-failed" },
        ],
      }),
    });
    const groups = resultGroups(s);
    expect(groups).toEqual({
      notSynced: [{ clipId: "b", name: "B.MP4", reason: "NO_COMMON_AUDIO", reasonKey: "status.reason.NO_COMMON_AUDIO" }],
      review: [{ clipId: "c", name: "C.MP4", reason: null, reasonKey: "status.reason." }],
      // The unreadable file before the sidecar: what the user meant to sync comes first.
      skipped: [
        { clipId: null, name: "CamB/C0003.MP4", reason: "probe-failed" },
        { clipId: null, name: "CamB/C0003M01.XML", reason: "metadata-sidecar" },
      ],
      skippedUnnamed: 2,
    });
    expect(resultCount(groups)).toBe(6);
  });

  // Nothing else rolling is said only when the engine does not say other devices were rolling.
  it.each([
    { reason: "NO_COMMON_AUDIO", rollingByClock: true, key: "status.rollingNoMatch" },
    { reason: "NO_COMMON_AUDIO", rollingByClock: false, key: "status.reason.NO_COMMON_AUDIO" },
    { reason: "NO_COMMON_AUDIO", rollingByClock: undefined, key: "status.reason.NO_COMMON_AUDIO" },
    { reason: "TOO_SHORT", rollingByClock: true, key: "status.reason.TOO_SHORT" },
  ])("a clip not synced for $reason, others rolling by their clocks: $rollingByClock -> $key", ({ reason, rollingByClock, key }) => {
    expect(reasonKey({ reason, rollingByClock })).toBe(key);
    const clips = [clip("b", { status: "tail", reason, rollingByClock })];
    expect(resultGroups(state({ timeline: model([track("v1")], clips), clips })).notSynced[0].reasonKey).toBe(key);
  });

  it.each([
    { why: "one file", files: 1, devices: [1], want: "oneFile" },
    { why: "one camera's clips", files: 4, devices: [4, 0], want: "oneDevice" },
    { why: "two devices", files: 4, devices: [3, 1], want: null },
  ])("a drop with $why: $want", ({ files, devices, want }) => {
    const inv = inventory({
      files,
      devices: devices.map((count, i) => ({ id: `d${i}`, kind: "video", title: `Cam ${i}`, count })),
    });
    expect(lonePick(state({ inventory: inv }))).toBe(want);
  });

  it("asking for a clip selects it and counts the ask, so the same clip can be shown twice", () => {
    const once = sessionReducer(state(), { type: "focusClip", id: "c" });
    const twice = sessionReducer(once, { type: "focusClip", id: "c" });
    expect(once).toMatchObject({ selection: ["c"], focus: { id: "c", seq: 1 } });
    expect(twice.focus).toEqual({ id: "c", seq: 2 });
  });
});

describe("engine failure texts", () => {
  const own = new Set(["results.err.NO_ROOTS", "results.err.ENGINE_CRASHED", "results.err.FOLDER_UNREADABLE", "engineMissing", "syncErr.disk"]);
  const known = (key: string) => own.has(key);
  it.each([
    { code: "NO_ROOTS", want: "results.err.NO_ROOTS" },
    { code: "ENGINE_RUNTIME_MISSING", want: "engineMissing" },
    { code: "ENGINE_NO_RESULT", want: "results.err.ENGINE_CRASHED" },
    { code: "ENOENT", want: "results.err.FOLDER_UNREADABLE" },
    { code: "DISK_FULL", want: "syncErr.disk" },
    { code: "SOMETHING_NEW", want: null },
    { code: null, want: null },
  ])("$code -> $want", ({ code, want }) => {
    expect(ownErrorKey(code, known)).toBe(want);
  });

  it("a scan failure gets its own text, from the code or the shell's message; an unknown code keeps the generic text", () => {
    expect(importErrorText(t, "NO_ROOTS", "", known)).toBe("results.err.NO_ROOTS");
    expect(importErrorText(t, undefined, "ENGINE_RUNTIME_MISSING: not found", known)).toBe("engineMissing");
    expect(importErrorText(t, undefined, "open failed: ENOENT", known)).toBe("results.err.FOLDER_UNREADABLE");
    expect(importErrorText(t, "WEIRD_THING", "", known)).toBe("errImport · WEIRD_THING");
  });

  it("a sync crash gets its own text, still naming the files", () => {
    expect(syncErrorText(t, undefined, "ENGINE_CRASHED: exit 139", ["A.MP4"], known)).toBe(
      'results.err.ENGINE_CRASHED syncErr.files{"files":"A.MP4"}',
    );
  });
});

describe("time left", () => {
  const start = { atMs: 0, progress: 0 };
  it.each([
    { why: "too early to tell", now: { atMs: 4000, progress: 0.5 }, want: null },
    { why: "too little done", now: { atMs: 20_000, progress: 0.05 }, want: null },
    { why: "nearly done", now: { atMs: 20_000, progress: 0.99 }, want: null },
    { why: "a quarter in 10 s: 30 s left", now: { atMs: 10_000, progress: 0.25 }, want: 30 },
    { why: "rounded up to 5 s", now: { atMs: 10_000, progress: 0.6 }, want: 10 },
    { why: "never below 5 s", now: { atMs: 60_000, progress: 0.98 }, want: 5 },
  ])("$why", ({ now, want }) => {
    expect(timeLeftSec(start, now)).toBe(want);
  });
});

describe("the last project", () => {
  it.each([
    { why: "the same files", fresh: [file("/a"), file("/b")], want: 0 },
    { why: "one file grew", fresh: [file("/a", 11), file("/b")], want: 1 },
    { why: "one file is gone", fresh: [file("/a")], want: 1 },
    { why: "a new file and a gone one", fresh: [file("/a"), file("/c")], want: 2 },
    { why: "a file of another length", fresh: [file("/a", 10, 6), file("/b")], want: 1 },
  ])("$why: $want changed", ({ fresh, want }) => {
    const kept = inventory({ clips: [file("/a"), file("/b")] });
    expect(changedFiles(kept, inventory({ clips: fresh }))).toBe(want);
  });

  it("only a synced project is kept, and only what reads back is restored", () => {
    const clips = [clip("a", { status: "locked" })];
    const synced = state({
      phase: "synced",
      inventory: inventory({ clips: [file("/a")] }),
      reportPath: "/r.json",
      resultPath: "/res.json",
      timeline: model([track("v1")], clips),
      clips,
    });
    expect(projectText({ ...synced, phase: "ready" })).toBeNull();
    const text = projectText(synced)!;
    expect(readProject(text)?.state).toMatchObject({ reportPath: "/r.json", resultPath: "/res.json", clips });
    for (const bad of [undefined, "", "{", '{"version":2,"state":{}}', "null", '{"version":1}']) {
      expect(readProject(bad)).toBeNull();
    }
  });
});
