import { describe, expect, it } from "vitest";
import { displayLayout } from "../../../src/timeline/display-layout";
import { clip, model, track } from "./fixtures";

const at = (clips: { id: string; atSec: number }[]) => Object.fromEntries(clips.map((c) => [c.id, +c.atSec.toFixed(6)]));

describe("displayLayout", () => {
  const tracks = [track("v0", "CAM 1 — A — Video")];

  it("at 25 fps shrinks a 3.6 s pause by 2.6 s, keeps a pause of exactly 3 s, and starts the tail 1 s after the programme", () => {
    const clips = [
      clip("a", 0, 10),
      clip("b", 13.6, 10), // 3.6 s after a
      clip("c", 26.6, 10), // exactly 3 s after b (as placed)
      clip("t1", 80, 5, { status: "tail" }),
      clip("t2", 90, 5, { status: "tail" }),
    ];
    const d = displayLayout(clips, model(clips, tracks), true);
    expect(at(d.clips)).toEqual({ a: 0, b: 11, c: 24, t1: 35, t2: 41 });
    expect(d.programmeEndSec).toBeCloseTo(34, 9);
    expect(d.durationSec).toBeCloseTo(46, 9);
    expect(d.clips.map((c) => c.id)).toEqual(["a", "b", "c", "t1", "t2"]);
  });

  it("removes whole frames only: a 3.5 s pause at 25 fps shrinks by 62 frames (2.48 s)", () => {
    const half = [clip("a", 0, 10), clip("b", 13.5, 10)];
    expect(displayLayout(half, model(half, tracks), true).clips[1].atSec).toBeCloseTo(11.02, 9);
    const clips = [clip("a", 0, 10), clip("b", 14.03, 2)];
    const d = displayLayout(clips, model(clips, tracks, { fps: 25 }), true);
    // 3.03 s removable, floored to 75 frames = 3.00 s.
    expect(d.clips[1].atSec).toBeCloseTo(11.03, 9);
  });

  it("starts the tail 1 s after the programme also when a tail clip lay before the programme's new end", () => {
    // The sample shoot: a tail clip placed by the device clock between takes
    // that closed gaps pull back over it.
    const clips = [clip("a", 0, 10), clip("t", 20, 5, { status: "tail" }), clip("b", 60, 10)];
    const d = displayLayout(clips, model(clips, tracks), true);
    expect(at(d.clips)).toEqual({ a: 0, b: 11, t: 22 });
    expect(d.programmeEndSec).toBeCloseTo(21, 9);
  });

  it("lets overlapping and nested clips extend the occupied end", () => {
    const clips = [clip("a", 0, 10), clip("b", 5, 20), clip("c", 2, 3), clip("d", 30, 1)];
    const d = displayLayout(clips, model(clips, tracks), true);
    expect(at(d.clips)).toEqual({ a: 0, c: 2, b: 5, d: 26 });
  });

  it("leaves clips where they are with gap closing off or without a model", () => {
    const clips = [clip("a", 0, 10), clip("b", 50, 10)];
    const off = displayLayout(clips, model(clips, tracks, { durationSec: 99, programmeEndSec: 60 }), false);
    expect(off.clips).toBe(clips);
    expect([off.durationSec, off.programmeEndSec]).toEqual([99, 60]);
    const none = displayLayout(clips, null, true);
    expect(none.clips).toBe(clips);
    expect([none.durationSec, none.programmeEndSec]).toEqual([61, 60]);
    expect(displayLayout([], null, true)).toMatchObject({ durationSec: 1, programmeEndSec: 0 });
  });

  it("never moves the caller's clips", () => {
    const clips = [clip("a", 0, 1), clip("b", 100, 1)];
    displayLayout(clips, model(clips, tracks), true);
    expect(clips[1].atSec).toBe(100);
  });
});
