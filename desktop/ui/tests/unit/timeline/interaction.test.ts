import { describe, expect, it } from "vitest";
import {
  headRelease,
  hoverTip,
  initialInteraction,
  interactionReducer,
  keyCommands,
  LAND_SEC,
  landedLayout,
  laneOffsets,
  laneShown,
  menuTargets,
  playheadAt,
  scrubEdgeScroll,
  type InteractionAction,
  type InteractionState,
} from "../../../src/timeline/interaction";
import { keyEffect, type KeyInput } from "../../../src/timeline/keys";
import { layoutTimeline } from "../../../src/timeline/layout";
import { timelineScale, wheelEffect } from "../../../src/timeline/timeline-scale";
import { LANE_STEP, SCRUB_EDGE } from "../../../src/timeline/timeline-constants";
import { clip, model, track } from "./fixtures";

const none = { shiftKey: false, ctrlKey: false, metaKey: false };
const run = (actions: InteractionAction[], from: InteractionState = initialInteraction) => actions.reduce(interactionReducer, from);

// Three camera lanes of two clips each, one recorder lane.
const clips = [
  clip("a1", 0, 5, { trackId: "v0" }),
  clip("a2", 10, 5, { trackId: "v0" }),
  clip("b1", 0, 5, { trackId: "v1" }),
  clip("b2", 10, 5, { trackId: "v1" }),
  clip("c1", 0, 5, { trackId: "v2" }),
  clip("c2", 10, 5, { trackId: "v2" }),
  clip("r1", 0, 20, { trackId: "a0", kind: "audio" }),
];
const tracks = [
  { ...track("v0", "A", ["a1", "a2"]), index: 0 },
  { ...track("v1", "B", ["b1", "b2"]), index: 1 },
  { ...track("v2", "C", ["c1", "c2"]), index: 2 },
  { ...track("a0", "R", ["r1"]), kind: "audio" as const, index: 0 },
];
const layout = layoutTimeline({
  clips,
  removed: [],
  tracks,
  model: model(clips, tracks),
  closeGaps: false,
  zoom: 0,
  scrollSec: 0,
  areaWidth: 1000,
  selection: [],
  reviewFilter: false,
  playheadSec: null,
  peaks: {},
});
const video = layout.lanes.filter((l) => l.group === "video");
const [top, middle, bottom] = video;
const videoOrder = (list: { id: string; kind: string }[]) => list.filter((t) => t.kind === "video").map((t) => t.id);

describe("lane drag", () => {
  it.each([
    { why: "a press alone is no drag yet", moves: [], moving: false, dy: 0 },
    { why: "a few pixels stay a click", moves: [103], moving: false, dy: 0 },
    { why: "past the threshold it drags", moves: [103, 112], moving: true, dy: 12 },
    { why: "once dragging, back over the start it stays a drag", moves: [130, 101], moving: true, dy: 1 },
  ])("$why", ({ moves, moving, dy }) => {
    const s = run([{ type: "dragStart", id: middle.track.id, y: 100, mods: none }, ...moves.map((y) => ({ type: "dragMove" as const, y }))]);
    expect(s.drag).toMatchObject({ id: middle.track.id, moving, dy });
  });

  it("moves with no drag and an end with none leave the state as it is", () => {
    expect(interactionReducer(initialInteraction, { type: "dragMove", y: 40 })).toBe(initialInteraction);
    expect(interactionReducer(initialInteraction, { type: "dragEnd" })).toBe(initialInteraction);
  });

  it("the lanes between the dragged lane and its target step aside by one", () => {
    const drag = { id: top.track.id, startY: 0, dy: LANE_STEP * 2, moving: true, mods: none };
    const offsets = laneOffsets(layout.lanes, drag);
    expect(offsets.get(top.track.id)).toBe(LANE_STEP * 2);
    expect(offsets.get(middle.track.id)).toBe(-LANE_STEP);
    expect(offsets.get(bottom.track.id)).toBe(-LANE_STEP);
    expect(offsets.has("a0")).toBe(false);
    expect(laneOffsets(layout.lanes, { ...drag, moving: false }).size).toBe(0);
  });

  it.each([
    { why: "a click selects the lane's clips", moving: false, dy: 0, mods: none, sel: ["r1"], want: { kind: "select", ids: middle.clipIds } },
    { why: "Shift adds them", moving: false, dy: 0, mods: { ...none, shiftKey: true }, sel: ["r1"], want: { kind: "select", ids: ["r1", ...middle.clipIds] } },
    { why: "a drag a row down reorders", moving: true, dy: LANE_STEP, mods: none, sel: [], want: { kind: "reorder" } },
    { why: "a drag past the group's end lands last", moving: true, dy: LANE_STEP * 9, mods: none, sel: [], want: { kind: "reorder" } },
    { why: "a drag back to its own row changes nothing", moving: true, dy: 3, mods: none, sel: [], want: null },
  ])("head let go: $why", ({ moving, dy, mods, sel, want }) => {
    const release = headRelease({ id: middle.track.id, startY: 0, dy, moving, mods }, middle, layout.lanes, tracks, sel);
    if (want === null) expect(release).toBeNull();
    else expect(release).toMatchObject(want);
    if (release?.kind === "reorder") expect(videoOrder(release.tracks).indexOf(middle.track.id)).not.toBe(videoOrder(tracks).indexOf(middle.track.id));
  });
});

describe("menu, selection and keys", () => {
  it.each([
    { sel: [], id: "a1", want: ["a1"] },
    { sel: ["b1", "a1"], id: "a1", want: ["b1", "a1"] },
    { sel: ["b1"], id: "a1", want: ["a1"] },
  ])("the menu on $id with $sel removes $want", ({ sel, id, want }) => {
    expect(menuTargets(sel, id)).toEqual(want);
  });

  it("opening the menu hides the tooltip and keeps no tooltip while it is open", () => {
    const tip = { id: "a1", centreX: 10, y: 10, below: false };
    const s = run([{ type: "tipShow", tip }, { type: "menuOpen", menu: { left: 1, top: 2, clipId: "a1" }, atMs: 5000 }]);
    expect(s.tip).toBeNull();
    expect(s.tipClosedAtMs).toBe(5000);
    expect(interactionReducer(s, { type: "tipShow", tip })).toBe(s);
    const blurred = interactionReducer(s, { type: "blur", atMs: 6000 });
    expect(blurred.menu).toBeNull();
  });

  const key = (k: Partial<KeyInput>): KeyInput => ({ key: "", ...none, ...k });
  const cx = { scale: layout.scale, fps: 25, playheadSec: 4, selection: ["a1", "b2"], phase: "synced" };
  const shownIds = () => ["a1", "a2"];
  it.each([
    { why: "Delete removes the selection", k: key({ key: "Delete" }), want: [{ kind: "remove", ids: ["a1", "b2"] }], closeMenu: false },
    { why: "Ctrl+Z undoes", k: key({ key: "z", ctrlKey: true }), want: [{ kind: "undo" }], closeMenu: false },
    { why: "Ctrl+Shift+Z redoes", k: key({ key: "Z", ctrlKey: true, shiftKey: true }), want: [{ kind: "redo" }], closeMenu: false },
    { why: "Ctrl+A selects what is shown", k: key({ key: "a", ctrlKey: true }), want: [{ kind: "select", ids: ["a1", "a2"] }], closeMenu: false },
    { why: "Escape drops the playhead and the selection and closes the menu", k: key({ key: "Escape" }), want: [{ kind: "playhead", sec: null }, { kind: "select", ids: [] }], closeMenu: true },
    { why: "0 shows the whole timeline", k: key({ key: "0" }), want: [{ kind: "view", view: { zoom: 0, scrollSec: 0 } }], closeMenu: false },
  ])("$why", ({ k, want, closeMenu }) => {
    const effect = keyEffect(k, cx);
    expect(effect).not.toBeNull();
    expect(keyCommands(effect!, cx.selection, shownIds)).toEqual({ commands: want, closeMenu });
  });

  it("Delete while a sync runs removes nothing", () => {
    expect(keyEffect(key({ key: "Delete" }), { ...cx, phase: "syncing" })).toBeNull();
  });
});

describe("zoom and scrub", () => {
  const sc = timelineScale(100, 1000 + 0, 0, 0);
  it.each([
    { why: "+ zooms in about the middle", change: () => keyEffect({ key: "+", ...none }, { ...{ fps: 25, playheadSec: null, selection: [], phase: "synced" }, scale: sc }) },
    { why: "Ctrl+wheel up zooms in at the pointer", change: () => wheelEffect(sc, { deltaX: 0, deltaY: -200, deltaMode: 0, ctrlKey: true, metaKey: false, shiftKey: false, pointerX: 300 }) },
  ])("$why, and the command carries the view change", ({ change }) => {
    const got = change();
    const effect = got && "kind" in got ? got : got ? { kind: "view" as const, view: got } : null;
    expect(effect?.kind).toBe("view");
    const { commands } = keyCommands(effect!, [], () => []);
    expect(commands).toHaveLength(1);
    const view = commands[0].kind === "view" ? commands[0].view : null;
    expect(view?.zoom ?? 0).toBeGreaterThan(0);
  });

  it("the playhead under the pointer stays within the view and the timeline", () => {
    expect(playheadAt(sc, -50)).toBe(0);
    expect(playheadAt(sc, sc.W / 2)).toBeCloseTo(sc.s + sc.W / 2 / sc.P);
    expect(playheadAt(sc, sc.W + 99)).toBeLessThanOrEqual(sc.T);
  });

  it("a scrub near an edge scrolls the view only where it can", () => {
    const zoomed = { ...sc, P: sc.P * 4, S: 75, s: 30 };
    expect(scrubEdgeScroll(zoomed, zoomed.W / 2)).toBeNull();
    expect(scrubEdgeScroll(zoomed, 0)!).toBeLessThan(30);
    expect(scrubEdgeScroll(zoomed, zoomed.W)!).toBeGreaterThan(30);
    expect(scrubEdgeScroll({ ...zoomed, s: 0 }, SCRUB_EDGE / 2)).toBeNull();
  });
});

describe("hover and tooltip", () => {
  const tip = { id: "a1", centreX: 0, y: 0, below: false };
  const menu = { left: 0, top: 0, clipId: "a1" };
  it.each([
    { why: "leaving every clip hides it", s: initialInteraction, id: null, now: 0, want: "hide" },
    { why: "a first hover waits", s: initialInteraction, id: "a1", now: 10_000, want: "later" },
    { why: "while one shows, the next shows at once", s: { ...initialInteraction, tip }, id: "a2", now: 10_000, want: "now" },
    { why: "just after one closed, the next shows at once", s: { ...initialInteraction, tipClosedAtMs: 9_800 }, id: "a2", now: 10_000, want: "now" },
    { why: "long after one closed, it waits again", s: { ...initialInteraction, tipClosedAtMs: 5_000 }, id: "a2", now: 10_000, want: "later" },
    { why: "an open menu keeps it away", s: { ...initialInteraction, menu }, id: "a2", now: 10_000, want: "none" },
  ])("$why", ({ s, id, now, want }) => {
    expect(hoverTip(s, id, now)).toBe(want);
  });

  it("a tooltip hidden when none shows leaves the state as it is", () => {
    expect(interactionReducer(initialInteraction, { type: "tipHide", atMs: 3 })).toBe(initialInteraction);
  });
});

describe("landing, band and focus", () => {
  it("clips glide from where their files were shown and the glide ends after its time", () => {
    const settled = { clips: [clip("a1", 10, 5, { path: "/m/a" })], durationSec: 20 } as unknown as Parameters<typeof landedLayout>[0];
    const started = run([{ type: "landingStart", from: new Map([["/m/a", 0]]), atMs: 1000 }]);
    expect(landedLayout(settled, started.landing).clips[0].atSec).toBe(0);
    const mid = interactionReducer(started, { type: "landingTick", atMs: 1000 + (LAND_SEC * 1000) / 2 });
    const at = landedLayout(settled, mid.landing).clips[0].atSec;
    expect(at).toBeGreaterThan(0);
    expect(interactionReducer(mid, { type: "landingTick", atMs: 1000 + LAND_SEC * 1000 }).landing).toBeNull();
    expect(landedLayout(settled, null)).toBe(settled);
  });

  it("the same band, focus or unknown action leaves the state as it is", () => {
    const s = run([{ type: "band", top: 0, height: 4000 }, { type: "focusClip", id: null }, { type: "clipsFocused", focused: false }]);
    expect(s).toBe(initialInteraction);
    expect(interactionReducer(s, { type: "nothing" } as unknown as InteractionAction)).toBe(s);
  });

  it.each([
    { top: 0, band: { top: 0, height: 300 }, shown: true },
    { top: 300 + LANE_STEP - 1, band: { top: 0, height: 300 }, shown: true },
    { top: 300 + LANE_STEP * 2, band: { top: 0, height: 300 }, shown: false },
    { top: 0, band: { top: 500, height: 300 }, shown: false },
  ])("a lane at $top in $band is painted: $shown", ({ top, band, shown }) => {
    expect(laneShown(top, band)).toBe(shown);
  });
});
