import { describe, expect, it } from "vitest";
import { addIds, laneSelected, pressBackground, pressClip, pressLaneHead } from "../../../src/timeline/selection";
import { keyEffect, keyTargetTakesText, type KeyInput } from "../../../src/timeline/keys";
import { laneGroups, moveLane } from "../../../src/timeline/lane-heads";
import { timelineScale } from "../../../src/timeline/timeline-scale";
import { clip, track } from "./fixtures";

const none = { shiftKey: false, ctrlKey: false, metaKey: false };
const shown = [
  clip("a1", 0, 5),
  clip("a2", 10, 5),
  clip("a3", 20, 5),
  clip("a4", 30, 5),
  clip("b1", 5, 5, { trackId: "v1" }),
];

describe("pressClip", () => {
  it.each([
    { why: "plain press selects the clip alone", sel: ["a1"], id: "a2", button: 0, mods: {}, next: ["a2"] },
    { why: "plain press on a selected clip keeps the selection", sel: ["a1", "a2"], id: "a2", button: 0, mods: {}, next: null },
    { why: "Ctrl adds", sel: ["a1"], id: "a3", button: 0, mods: { ctrlKey: true }, next: ["a1", "a3"] },
    { why: "Meta toggles off", sel: ["a1", "a3"], id: "a1", button: 0, mods: { metaKey: true }, next: ["a3"] },
    { why: "Shift adds the lane's clips between, by start time", sel: ["a1"], id: "a3", button: 0, mods: { shiftKey: true }, next: ["a1", "a2", "a3"] },
    { why: "Shift backwards ends with the pressed clip", sel: ["b1", "a4"], id: "a2", button: 0, mods: { shiftKey: true }, next: ["b1", "a4", "a3", "a2"] },
    { why: "Shift in another lane than the last selected adds only that clip", sel: ["a1"], id: "b1", button: 0, mods: { shiftKey: true }, next: ["a1", "b1"] },
    { why: "Shift with nothing selected selects the clip alone", sel: [], id: "a3", button: 0, mods: { shiftKey: true }, next: ["a3"] },
    { why: "secondary press selects an unselected clip alone", sel: ["a1"], id: "a2", button: 2, mods: { ctrlKey: true }, next: ["a2"] },
    { why: "secondary press on a selected clip keeps the selection", sel: ["a1", "a2"], id: "a1", button: 2, mods: {}, next: null },
  ])("$why", ({ sel, id, button, mods, next }) => {
    const c = shown.find((x) => x.id === id)!;
    expect(pressClip(sel, c, button, { ...none, ...mods }, shown)).toEqual(next);
  });
});

describe("lane head and background presses", () => {
  it.each([
    { why: "replaces the selection", sel: ["b1"], mods: {}, next: ["a1", "a2"] },
    { why: "Shift adds", sel: ["b1"], mods: { shiftKey: true }, next: ["b1", "a1", "a2"] },
    { why: "Meta adds", sel: ["b1", "a1"], mods: { metaKey: true }, next: ["b1", "a1", "a2"] },
    { why: "Ctrl does not count", sel: ["b1"], mods: { ctrlKey: true }, next: ["a1", "a2"] },
  ])("head press $why", ({ sel, mods, next }) => {
    expect(pressLaneHead(sel, ["a1", "a2"], { ...none, ...mods })).toEqual(next);
  });

  it("background press clears unless Shift or Meta is held (Ctrl does not count)", () => {
    expect(pressBackground(["a1"], none)).toEqual([]);
    expect(pressBackground(["a1"], { ...none, ctrlKey: true })).toEqual([]);
    expect(pressBackground(["a1"], { ...none, shiftKey: true })).toBeNull();
    expect(pressBackground(["a1"], { ...none, metaKey: true })).toBeNull();
  });

  it("a head is selected only when its non-empty lane is wholly selected", () => {
    expect(laneSelected(["a1", "a2", "x"], ["a1", "a2"])).toBe(true);
    expect(laneSelected(["a1"], ["a1", "a2"])).toBe(false);
    expect(laneSelected(["a1"], [])).toBe(false);
    expect(laneSelected([], [])).toBe(false);
  });

  it("adds without repeats", () => {
    expect(addIds(["a", "b", "c"], ["b", "d", "d"])).toEqual(["a", "c", "b", "d"]);
  });
});

describe("keyEffect", () => {
  const sc = timelineScale(100, 1150, 20, 10); // W 1000, P 20, S 50
  const cx = { scale: sc, fps: 25, playheadSec: 30 as number | null, selection: ["a1"] as string[], phase: "synced" };
  const key = (k: Partial<KeyInput>): KeyInput => ({ key: "", shiftKey: false, ctrlKey: false, metaKey: false, ...k });

  it.each([
    { why: "+ zooms in around the centre", k: { key: "+" }, expected: { kind: "view", view: { zoom: 30, scrollSec: 10 + 500 / 20 - 500 / 30 } } },
    { why: "= zooms in too", k: { key: "=" }, expected: { kind: "view", view: { zoom: 30, scrollSec: 10 + 500 / 20 - 500 / 30 } } },
    { why: "_ zooms out around the centre, never before the start", k: { key: "_" }, expected: { kind: "view", view: { zoom: 20 / 1.5, scrollSec: 0 } } }, // 10 + 25 - 37.5 is before the start
    { why: "0 fits", k: { key: "0" }, expected: { kind: "view", view: { zoom: 0, scrollSec: 0 } } },
    { why: "Escape", k: { key: "Escape" }, expected: { kind: "escape" } },
    { why: "Right moves one frame", k: { key: "ArrowRight" }, expected: { kind: "playhead", sec: 30.04 } },
    { why: "Shift+Left moves ten frames back", k: { key: "ArrowLeft", shiftKey: true }, expected: { kind: "playhead", sec: 29.6 } },
    { why: "Delete removes the selection", k: { key: "Delete" }, expected: { kind: "remove", ids: ["a1"] } },
    { why: "Backspace removes the selection", k: { key: "Backspace" }, expected: { kind: "remove", ids: ["a1"] } },
    { why: "Ctrl+Z undoes", k: { key: "z", ctrlKey: true }, expected: { kind: "undo" } },
    { why: "Meta+Z undoes", k: { key: "z", metaKey: true }, expected: { kind: "undo" } },
    { why: "Ctrl+Z on a Hebrew layout undoes", k: { key: "ז", code: "KeyZ", ctrlKey: true }, expected: { kind: "undo" } },
    { why: "Ctrl+Shift+Z redoes, not undoes", k: { key: "Z", shiftKey: true, ctrlKey: true }, expected: { kind: "redo" } },
    { why: "Cmd+Shift+Z redoes", k: { key: "z", shiftKey: true, metaKey: true }, expected: { kind: "redo" } },
    { why: "Ctrl+Y redoes", k: { key: "y", ctrlKey: true }, expected: { kind: "redo" } },
    { why: "Ctrl+Y on a Russian layout redoes", k: { key: "н", code: "KeyY", ctrlKey: true }, expected: { kind: "redo" } },
    { why: "Cmd+Y is not redo on a Mac", k: { key: "y", metaKey: true }, expected: null },
    { why: "Ctrl+A selects all", k: { key: "a", ctrlKey: true }, expected: { kind: "selectAll" } },
    { why: "Ctrl+= is the webview's zoom", k: { key: "=", ctrlKey: true }, expected: null },
    { why: "plain z does nothing", k: { key: "z" }, expected: null },
  ])("$why", ({ k, expected }) => {
    const got = keyEffect(key(k), cx);
    if (expected && got && "sec" in expected && "sec" in got) {
      expect(got.sec).toBeCloseTo(expected.sec as number, 9);
      expect(got).toMatchObject({ kind: expected.kind });
    } else if (expected && got && got.kind === "view") {
      const v = (expected as { view: { zoom: number; scrollSec: number } }).view;
      expect(got.view.zoom).toBeCloseTo(v.zoom, 9);
      expect(got.view.scrollSec).toBeCloseTo(v.scrollSec, 9);
    } else expect(got).toEqual(expected);
  });

  it("arrow keys do nothing while no playhead is shown; Delete does nothing while a sync runs or nothing is selected", () => {
    expect(keyEffect(key({ key: "ArrowRight" }), { ...cx, playheadSec: null })).toBeNull();
    expect(keyEffect(key({ key: "Delete" }), { ...cx, phase: "syncing" })).toBeNull();
    expect(keyEffect(key({ key: "Delete" }), { ...cx, selection: [] })).toBeNull();
  });

  it("holds the playhead within the timeline and scrolls it to the middle when it leaves the view", () => {
    expect(keyEffect(key({ key: "ArrowLeft" }), { ...cx, playheadSec: 0 })).toEqual({ kind: "playhead", sec: 0, scrollSec: 0 });
    expect(keyEffect(key({ key: "ArrowRight" }), { ...cx, playheadSec: 100 })).toEqual({ kind: "playhead", sec: 100, scrollSec: 50 });
    // View 10..60 s: 60 s + one frame leaves it; the scroll puts it in the middle.
    const out = keyEffect(key({ key: "ArrowRight" }), { ...cx, playheadSec: 60 });
    expect(out).toMatchObject({ kind: "playhead" });
    expect((out as { scrollSec: number }).scrollSec).toBeCloseTo(60.04 - 25, 9);
  });

  it("leaves keys to text fields and list boxes", () => {
    const el = (tag: string, attrs: Record<string, string> = {}) => {
      const e = document.createElement(tag);
      for (const [k, v] of Object.entries(attrs)) e.setAttribute(k, v);
      return e;
    };
    expect(keyTargetTakesText(el("input"))).toBe(true);
    expect(keyTargetTakesText(el("input", { type: "search" }))).toBe(true);
    expect(keyTargetTakesText(el("input", { type: "checkbox" }))).toBe(false);
    expect(keyTargetTakesText(el("textarea"))).toBe(true);
    expect(keyTargetTakesText(el("select"))).toBe(true);
    expect(keyTargetTakesText(el("div", { role: "listbox" }))).toBe(true);
    expect(keyTargetTakesText(el("button"))).toBe(false);
    expect(keyTargetTakesText(document.body)).toBe(false);
  });
});

describe("moveLane", () => {
  const tracks = [track("v2", "V2"), track("v1", "V1"), track("v0", "V0"), track("a0", "A0"), track("a1", "A1")];
  // The export's track order: video indices bottom lane first, audio top first.
  const trackOrder = (ts: ReturnType<typeof track>[]) => {
    const { video, audio } = laneGroups(ts);
    return { video: video.map((t) => t.index).reverse(), audio: audio.map((t) => t.index) };
  };

  it("dragging the bottom video lane to the top lists its index last among the video lanes", () => {
    const next = moveLane(tracks, "v0", 0)!;
    expect(next.map((t) => t.id)).toEqual(["v0", "v2", "v1", "a0", "a1"]);
    expect(trackOrder(next)).toEqual({ video: [1, 2, 0], audio: [0, 1] });
  });

  it("moves within the lane's own group only, and an unchanged place is no change", () => {
    expect(moveLane(tracks, "a1", -5)!.map((t) => t.id)).toEqual(["v2", "v1", "v0", "a1", "a0"]);
    expect(moveLane(tracks, "a0", 9)!.map((t) => t.id)).toEqual(["v2", "v1", "v0", "a1", "a0"]);
    expect(moveLane(tracks, "v1", 1)).toBeNull();
    expect(moveLane(tracks, "nope", 0)).toBeNull();
  });
});
