import { describe, expect, it } from "vitest";
import { sessionReducer } from "../../src/store/session-reducer";
import { initialSessionState, type SessionAction, type SessionState } from "../../src/store/session-state";
import { clip, model, state, track } from "../support/fixtures";

interface Case {
  why: string;
  before: SessionState;
  action: SessionAction;
  expect: Partial<SessionState>;
}

const a = clip("a");
const b = clip("b");
const toast = (id: number) => ({ id, text: `t${id}` });
const peaks = (n: number) => ({ max: [n], min: [n], rms: [n] });
const inventory = { roots: ["/m"], files: 1, cameras: 1, recorders: 0, messages: [], devices: [], clips: [] };

const cases: Case[] = [
  {
    why: "a stage line below the shown progress keeps the shown progress",
    before: state({ stage: { stage: "matching", progress: 0.6 } }),
    action: { type: "stage", stage: { stage: "rematching", progress: 0.5, file: "x" } },
    expect: { stage: { stage: "rematching", progress: 0.6, file: "x" } },
  },
  {
    why: "a progress above 1 shows as 1; a missing one counts as 0",
    before: state({ stage: null }),
    action: { type: "stage", stage: { stage: "tracks", progress: 1.7 } },
    expect: { stage: { stage: "tracks", progress: 1 } },
  },
  {
    why: "a stage without progress keeps the previous value",
    before: state({ stage: { stage: "cache", progress: 0.3 } }),
    action: { type: "stage", stage: { stage: "cache" } },
    expect: { stage: { stage: "cache", progress: 0.3 } },
  },
  {
    why: "remove with a mix: only the new ids form the batch, selection cleared",
    before: state({ removed: ["a"], batches: [1], selection: ["b"] }),
    action: { type: "remove", ids: ["a", "b", "c"] },
    expect: { removed: ["a", "b", "c"], batches: [1, 2], selection: [] },
  },
  {
    why: "undo after removing three ids restores all three",
    before: state({ removed: ["x", "a", "b", "c"], batches: [1, 3] }),
    action: { type: "undo" },
    expect: { removed: ["x"], batches: [1], undone: [["a", "b", "c"]] },
  },
  {
    why: "redo removes the batch last undone again, as one batch",
    before: state({ removed: ["x"], batches: [1], undone: [["y"], ["a", "b", "c"]], selection: ["x"] }),
    action: { type: "redo" },
    expect: { removed: ["x", "a", "b", "c"], batches: [1, 3], undone: [["y"]], selection: [] },
  },
  {
    why: "redo skips clips removed again meanwhile",
    before: state({ removed: ["b"], batches: [1], undone: [["a", "b"]] }),
    action: { type: "redo" },
    expect: { removed: ["b", "a"], batches: [1, 1], undone: [] },
  },
  {
    why: "a new removal ends what redo could bring back",
    before: state({ removed: [], batches: [], undone: [["a"]] }),
    action: { type: "remove", ids: ["b"] },
    expect: { removed: ["b"], batches: [1], undone: [] },
  },
  {
    why: "undo with no batches and one removed id restores that one",
    before: state({ removed: ["a"], batches: [] }),
    action: { type: "undo" },
    expect: { removed: [], batches: [] },
  },
  {
    why: "undoIds restores an older batch after a newer one was added",
    before: state({ removed: ["a", "b", "c"], batches: [2, 1] }),
    action: { type: "undoIds", ids: ["a", "b"] },
    expect: { removed: ["c"], batches: [1], undone: [["a", "b"]] },
  },
  {
    why: "a fourth toast drops the oldest",
    before: state({ toasts: [toast(1), toast(2), toast(3)] }),
    action: { type: "toast", toast: toast(4) },
    expect: { toasts: [toast(2), toast(3), toast(4)] },
  },
  {
    why: "restore keeps toasts, export progress and the peaks fetched meanwhile",
    before: state({ toasts: [toast(9)], exportBusy: true, exportPct: 0.4, peaks: { "/b": peaks(2) } }),
    action: {
      type: "restore",
      state: state({ phase: "synced", peaks: { "/a": peaks(1), "/b": peaks(0) }, toasts: [toast(1)] }),
    },
    expect: {
      phase: "synced",
      toasts: [toast(9)],
      exportBusy: true,
      exportPct: 0.4,
      peaks: { "/a": peaks(1), "/b": peaks(2) },
    },
  },
  {
    why: "a state kept while clips were landing comes back settled",
    before: state({ phase: "syncing", landing: false }),
    action: { type: "restore", state: state({ phase: "synced", landing: true }) },
    expect: { phase: "synced", landing: false },
  },
  {
    why: "restoreProject brings the project back settled too",
    before: state({ phase: "empty" }),
    action: { type: "restoreProject", state: state({ phase: "synced", landing: true }) },
    expect: { phase: "synced", landing: false },
  },
  {
    why: "a file removed before a new scan stays removed under its new id, as one batch",
    before: state({ phase: "importing", clips: [a, b], removed: ["a"], batches: [1], undone: [["b"]] }),
    action: { type: "inventory", inventory, reportPath: "/rep", clips: [{ ...b, id: "s1" }, { ...a, id: "s2" }], tracks: [track("v0")] },
    expect: { phase: "ready", removed: ["s2"], batches: [1], undone: [] },
  },
  {
    why: "inventory keeps peaks, playhead, hover and syncMs and resets the view to fit",
    before: state({
      phase: "importing",
      peaks: { "/a": peaks(1) },
      playheadSec: 3,
      hover: "a",
      syncMs: 1200,
      zoom: 40,
      scrollSec: 12,
      removed: ["a"],
      batches: [1],
      timeline: model([track("v0")]),
      resultPath: "/r",
    }),
    action: { type: "inventory", inventory, reportPath: "/rep", clips: [a], tracks: [track("v0")] },
    expect: {
      phase: "ready",
      peaks: { "/a": peaks(1) },
      playheadSec: 3,
      hover: "a",
      syncMs: 1200,
      zoom: 0,
      scrollSec: 0,
      removed: [],
      batches: [],
      timeline: null,
      resultPath: null,
      reportPath: "/rep",
    },
  },
  {
    why: "a re-sync with the same lanes keeps the user's lane order",
    before: state({
      phase: "syncing",
      timeline: model([track("v1"), track("v0"), track("a2")]),
      tracks: [track("v0"), track("v1"), track("a2")],
    }),
    action: { type: "synced", timeline: model([track("v1"), track("v0"), track("a2")]), resultPath: "/r", syncMs: 5 },
    expect: { phase: "synced", tracks: [track("v0"), track("v1"), track("a2")], landing: true },
  },
  {
    why: "a re-sync with a lane more shows the model's order",
    before: state({
      phase: "syncing",
      timeline: model([track("v1"), track("v0")]),
      tracks: [track("v0"), track("v1")],
    }),
    action: {
      type: "synced",
      timeline: model([track("v1"), track("v0"), track("a2")]),
      resultPath: "/r",
      syncMs: 5,
    },
    expect: { tracks: [track("v1"), track("v0"), track("a2")] },
  },
  {
    why: "a lane id found with another kind takes the model's order",
    before: state({
      timeline: model([track("v0"), track("a1")]),
      tracks: [track("a1"), track("v0")],
    }),
    action: {
      type: "synced",
      timeline: model([track("v0"), track("a1", { kind: "video" })]),
      resultPath: null,
      syncMs: 1,
    },
    expect: { tracks: [track("v0"), track("a1", { kind: "video" })] },
  },
  {
    why: "synced replaces clips with the model's and clears removals",
    before: state({ phase: "syncing", clips: [clip("pending-a")], removed: ["pending-a"], batches: [1] }),
    action: { type: "synced", timeline: model([track("v0")], [a, b]), resultPath: "/r", syncMs: 9 },
    expect: { clips: [a, b], removed: [], batches: [], stage: { stage: "ready", progress: 1 }, syncMs: 9 },
  },
  {
    why: "close keeps the toasts only",
    before: state({ phase: "synced", clips: [a], toasts: [toast(1)], exportPct: 0.5 }),
    action: { type: "close" },
    expect: { ...initialSessionState, toasts: [toast(1)] },
  },
  {
    why: "syncStart clears selection and the review filter",
    before: state({ phase: "synced", selection: ["a"], reviewFilter: true, syncMs: 40 }),
    action: { type: "syncStart" },
    expect: { phase: "syncing", selection: [], reviewFilter: false, syncMs: null, stage: { stage: "starting", progress: 0 } },
  },
  {
    why: "export progress only grows and stops at 1; busy resets it",
    before: state({ exportPct: 0.5 }),
    action: { type: "exportProgress", pct: 0.2 },
    expect: { exportPct: 0.5 },
  },
  {
    why: "export progress above 1 shows as 1",
    before: state({ exportPct: 0.5 }),
    action: { type: "exportProgress", pct: 3 },
    expect: { exportPct: 1 },
  },
  {
    why: "exportBusy sets the flag and resets the progress",
    before: state({ exportPct: 0.7 }),
    action: { type: "exportBusy", busy: true },
    expect: { exportBusy: true, exportPct: 0 },
  },
  {
    why: "toggle flips the review filter",
    before: state({ reviewFilter: false }),
    action: { type: "toggle", key: "reviewFilter" },
    expect: { reviewFilter: true },
  },
  {
    why: "view sets only what is given",
    before: state({ zoom: 3, scrollSec: 7 }),
    action: { type: "view", scrollSec: 2 },
    expect: { zoom: 3, scrollSec: 2 },
  },
  {
    why: "peaks merge into the map; a new entry replaces the old one",
    before: state({ peaks: { "/a": peaks(1), "/b": peaks(2) } }),
    action: { type: "peaks", peaks: { "/b": peaks(5), "/c": null } },
    expect: { peaks: { "/a": peaks(1), "/b": peaks(5), "/c": null } },
  },
  {
    why: "a failed sync shows no stage and keeps the project",
    before: state({ phase: "syncing", stage: { stage: "matching", progress: 0.4 }, clips: [a] }),
    action: { type: "syncFailed" },
    expect: { phase: "failed", stage: null, clips: [a] },
  },
  {
    why: "importing changes the phase only",
    before: state({ phase: "synced", clips: [a], removed: ["a"], batches: [1] }),
    action: { type: "importing" },
    expect: { phase: "importing", clips: [a], removed: ["a"], batches: [1] },
  },
  {
    why: "landed ends the landing",
    before: state({ landing: true }),
    action: { type: "landed" },
    expect: { landing: false },
  },
  {
    why: "select, playhead and lane order are set as given",
    before: state({ selection: ["a"], playheadSec: 3, tracks: [track("v0"), track("v1")] }),
    action: { type: "select", ids: ["b"] },
    expect: { selection: ["b"], playheadSec: 3, tracks: [track("v0"), track("v1")] },
  },
  {
    why: "a playhead of null hides it",
    before: state({ playheadSec: 3 }),
    action: { type: "playhead", sec: null },
    expect: { playheadSec: null },
  },
  {
    why: "reorderTracks takes the given order",
    before: state({ tracks: [track("v0"), track("v1")] }),
    action: { type: "reorderTracks", tracks: [track("v1"), track("v0")] },
    expect: { tracks: [track("v1"), track("v0")] },
  },
];

// Actions that must hand back the very same state object.
const unchanged: { why: string; before: SessionState; action: SessionAction }[] = [
  { why: "remove of ids all removed already", before: state({ removed: ["a"], batches: [1] }), action: { type: "remove", ids: ["a"] } },
  { why: "undoIds of a batch already undone", before: state({ removed: ["c"], batches: [1] }), action: { type: "undoIds", ids: ["a", "b"] } },
  { why: "hover on the clip already hovered", before: state({ hover: "a" }), action: { type: "hover", id: "a" } },
  { why: "restoreProject after a new import began", before: state({ phase: "importing" }), action: { type: "restoreProject", state: state({ phase: "synced" }) } },
  { why: "landed when nothing is landing", before: state({ landing: false }), action: { type: "landed" } },
  { why: "untoast of an unknown id", before: state({ toasts: [toast(1)] }), action: { type: "untoast", id: 7 } },
  { why: "an unknown action", before: state({ phase: "ready" }), action: { type: "nonsense" } as unknown as SessionAction },
  // Undo during a sync would bring back a file the running sync leaves out.
  { why: "undo while a sync runs", before: state({ phase: "syncing", removed: ["a"], batches: [1] }), action: { type: "undo" } },
  { why: "redo with nothing undone", before: state({ removed: ["a"], batches: [1] }), action: { type: "redo" } },
  { why: "redo while a sync runs", before: state({ phase: "syncing", undone: [["a"]] }), action: { type: "redo" } },
  { why: "undoIds while a sync runs", before: state({ phase: "syncing", removed: ["a"], batches: [1] }), action: { type: "undoIds", ids: ["a"] } },
];

describe("session reducer", () => {
  it.each(cases)("$why", ({ before, action, expect: fields }) => {
    const frozen = structuredClone(before);
    const after = sessionReducer(before, action);
    expect(after).toMatchObject(fields);
    expect(before).toEqual(frozen);
  });

  it.each(unchanged)("returns the same state: $why", ({ before, action }) => {
    expect(sessionReducer(before, action)).toBe(before);
  });

  it("an empty action returns the same state", () => {
    const s = state();
    expect(sessionReducer(s, null)).toBe(s);
    expect(sessionReducer(s, undefined)).toBe(s);
  });

  it("restoreProject brings a closed project back while the window is empty", () => {
    const project = state({ phase: "synced", clips: [a], timeline: model([track("v0")], [a]) });
    const closed = sessionReducer(project, { type: "close" });
    const back = sessionReducer(closed, { type: "restoreProject", state: project });
    expect(back.phase).toBe("synced");
    expect(back.clips).toEqual([a]);
  });
});
