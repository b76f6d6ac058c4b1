import { describe, expect, it } from "vitest";
import {
  deviceRows, exportAvailable, folderCount, orbFace, projectOpen, projectTitle, resultSummary, syncActionLabel,
} from "../../../src/app/project-values";
import { nextStage, pressAccepted } from "../../../src/app/orb-stage";
import { syncCheckFigures } from "../../../src/controller/export-flow";
import type { InventorySummary } from "../../../src/store/model";
import { clip, model, state, track } from "../../support/fixtures";

const t = (key: string, v?: Record<string, unknown>) => (v ? `${key}:${JSON.stringify(v)}` : key);

const inventory = (extra: Partial<InventorySummary> = {}): InventorySummary => ({
  roots: ["/a", "/b"],
  files: 4,
  cameras: 1,
  recorders: 2,
  messages: [],
  clips: [],
  devices: [
    { id: "rec1", kind: "audio", title: "Zoom", count: 1 },
    { id: "cam", kind: "video", title: "FX6", count: 2 },
    { id: "rec2", kind: "audio", title: "Tascam", count: 1 },
  ],
  ...extra,
});

const clips = [
  clip("c1", { deviceId: "cam", status: "locked" }),
  clip("c2", { deviceId: "cam", sourceId: "c2", status: "review" }),
  clip("r1", { deviceId: "rec1", kind: "audio", status: "locked" }),
  clip("r2", { deviceId: "rec2", kind: "audio", status: "tail" }),
];

describe("side panel values", () => {
  it("device rows: video first, recorders numbered, status from the clips left", () => {
    const synced = state({ phase: "synced", inventory: inventory(), clips, timeline: model([track("v0")], clips) });
    expect(deviceRows(synced, t).map((r) => [r.label, r.count, r.synced, r.status])).toEqual([
      ["FX6", 2, 2, "ok"],
      ['audioDevice:{"n":1}', 1, 1, "ok"],
      ['audioDevice:{"n":2}', 1, 0, "none"],
    ]);
    const partly = { ...synced, removed: ["r1"], clips: [...clips, clip("c3", { deviceId: "cam", status: "tail" })] };
    expect(deviceRows(partly, t).map((r) => r.status)).toEqual(["partial", "none", "none"]);
    expect(deviceRows({ ...synced, timeline: null }, t).every((r) => r.status === "pending" && r.synced === 0)).toBe(true);
  });

  it("result summary counts each source once, by its first clip still in the project", () => {
    const twice = [clip("a-video", { sourceId: "a", status: "locked" }), clip("a-audio", { sourceId: "a", status: "tail" }), clip("b", { status: "review" })];
    const s = state({ phase: "synced", clips: twice, timeline: model([], twice) });
    expect(resultSummary(s)).toEqual({ files: 2, locked: 1, review: 1, tail: 0 });
    expect(resultSummary({ ...s, removed: ["a-video"] })).toEqual({ files: 2, locked: 0, review: 1, tail: 1 });
    expect(resultSummary({ ...s, timeline: null })).toBeNull();
  });

  it("folder count: the inventory's own, else its roots", () => {
    expect(folderCount(inventory({ folderCount: 7 }))).toBe(7);
    expect(folderCount(inventory())).toBe(2);
    expect(folderCount(null)).toBe(0);
  });

  it.each([
    ["the engine's name for several folders is said once, in the window's language", { rootName: "5 תיקיות", folderCount: 5 }, "5 folders", false],
    ["counted from the roots when the inventory has no folder count", { rootName: "2 תיקיות" }, "2 folders", false],
    ["a folder's own name stands, with the count after it", { rootName: "Day 2", folderCount: 1, roots: ["/m/Day 2"] }, "Day 2", true],
    ["a single folder that happens to be named like the engine's form keeps its name", { rootName: "1 תיקיות", folderCount: 1, roots: ["/m/x"] }, "1 תיקיות", true],
    ["a count that does not match is a folder's own name", { rootName: "3 תיקיות", folderCount: 2 }, "3 תיקיות", true],
    ["no name: the product's", { rootName: "" }, "appName", true],
  ] as [string, Partial<InventorySummary>, string, boolean][])("project title: %s", (_why, extra, name, folders) => {
    expect(projectTitle(inventory(extra), t, (n) => `${n} folders`)).toEqual({ name, folders });
  });
});

describe("action orb and export action by state", () => {
  const synced = state({ phase: "synced", inventory: inventory(), clips, timeline: model([], clips) });
  const cases: { why: string; s: ReturnType<typeof state>; mode: string; disabled: boolean; pct?: number; open: boolean; exportable: boolean; label?: string }[] = [
    { why: "empty window", s: state(), mode: "add", disabled: false, open: false, exportable: false, label: "sync" },
    { why: "first import", s: state({ phase: "importing" }), mode: "busy", disabled: true, open: false, exportable: false },
    { why: "adding to an open project", s: { ...synced, phase: "importing" }, mode: "reading", disabled: true, open: true, exportable: false },
    { why: "ready", s: { ...synced, phase: "ready", timeline: null }, mode: "ready", disabled: false, open: true, exportable: false, label: "sync" },
    { why: "failed", s: { ...synced, phase: "failed", timeline: null }, mode: "ready", disabled: false, open: true, exportable: false, label: "sync" },
    { why: "syncing", s: { ...synced, phase: "syncing", stage: { stage: "decoding", progress: 0.426 } }, mode: "syncing", disabled: false, pct: 43, open: true, exportable: false, label: "stopSync" },
    { why: "synced", s: synced, mode: "export", disabled: false, open: true, exportable: true, label: "resync" },
    { why: "exporting", s: { ...synced, exportBusy: true, exportPct: 0.5 }, mode: "exporting", disabled: true, pct: 50, open: true, exportable: false },
    { why: "every clip removed", s: { ...synced, removed: clips.map((c) => c.id) }, mode: "export", disabled: true, open: true, exportable: false },
    { why: "only pending clips", s: { ...synced, clips: [clip("p", { status: "pending" })] }, mode: "export", disabled: true, open: true, exportable: false },
  ];
  it.each(cases)("$why", ({ s, mode, disabled, pct, open, exportable, label }) => {
    const face = orbFace(s);
    expect(face.mode).toBe(mode);
    expect(face.disabled).toBe(disabled);
    if (pct !== undefined) expect(face.pct).toBe(pct);
    expect(projectOpen(s)).toBe(open);
    expect(exportAvailable(s)).toBe(exportable);
    if (label) expect(syncActionLabel(s)).toBe(label);
  });
});

describe("orb stages and presses", () => {
  it("enters after 320 ms (at once with reduced motion or after leaving), shows 950 ms later, leaves in 320 ms", () => {
    expect(nextStage("hidden", true, false)).toEqual({ next: "entering", afterMs: 320 });
    expect(nextStage("hidden", true, true)).toEqual({ next: "entering", afterMs: 0 });
    expect(nextStage("leaving", true, false)).toEqual({ next: "entering", afterMs: 0 });
    expect(nextStage("entering", true, false)).toEqual({ next: "shown", afterMs: 950 });
    expect(nextStage("entering", true, true)).toEqual({ next: "shown", afterMs: 200 });
    expect(nextStage("shown", false, false)).toEqual({ next: "leaving", afterMs: 0 });
    expect(nextStage("leaving", false, false)).toEqual({ next: "hidden", afterMs: 320 });
    expect(nextStage("leaving", false, true)).toEqual({ next: "hidden", afterMs: 200 });
    expect(nextStage("shown", true, false)).toBeNull();
    expect(nextStage("hidden", false, false)).toBeNull();
  });

  it("a press counts only when shown, enabled, uncovered, 450 ms after the last and 600 ms after a mode change", () => {
    const base = { disabled: false, stage: "shown" as const, covered: false, now: 10_000, lastPress: 0, lastModeChange: 0 };
    expect(pressAccepted(base)).toBe(true);
    expect(pressAccepted({ ...base, lastPress: 9_600 })).toBe(false);
    expect(pressAccepted({ ...base, lastModeChange: 9_500 })).toBe(false);
    expect(pressAccepted({ ...base, stage: "entering" })).toBe(false);
    expect(pressAccepted({ ...base, disabled: true })).toBe(false);
    expect(pressAccepted({ ...base, covered: true })).toBe(false);
  });
});

describe("sync check figures after an export", () => {
  // Texts stand for their keys with their values, so each figure shows its label.
  const t = (key: string, values?: Record<string, unknown>) => `${key}${JSON.stringify(values)}`;
  it.each([
    [{ checked: 28, unchecked: 0, maxErrMs: 13.8, bad: [] }, 'results.checked{"n":28,"ms":"13.8"}'],
    [
      { checked: 3, unchecked: 2, maxErrMs: 0.44, bad: [{ camera: "A" }] },
      'results.checked{"n":3,"ms":"0.4"} · results.unchecked{"n":2} · results.off{"n":1}',
    ],
    [{ checked: 0, unchecked: 4, maxErrMs: 0, bad: [] }, 'results.unchecked{"n":4}'],
    [{ checked: 0, unchecked: 0, maxErrMs: 0, bad: [] }, undefined],
    [{ error: "NO_SEQUENCE_RATE", checked: 0, unchecked: 0, maxErrMs: 0, bad: [] }, undefined],
    [undefined, undefined],
  ])("%j -> %s", (check, figures) => {
    expect(syncCheckFigures(check as never, t)).toBe(figures);
  });
});