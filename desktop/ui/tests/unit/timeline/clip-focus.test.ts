import { describe, expect, it } from "vitest";
import { nextFocusedClip, type FocusKey } from "../../../src/timeline/clip-focus";

const lanes = [
  [{ id: "a", atSec: 0 }, { id: "b", atSec: 10 }, { id: "c", atSec: 20 }],
  [],
  [{ id: "d", atSec: 2 }, { id: "e", atSec: 19 }],
];

describe("keyboard focus among clips", () => {
  interface Case {
    from: string | null;
    key: FocusKey;
    to: string | null;
    why: string;
  }
  const cases: Case[] = [
    { from: null, key: "ArrowRight", to: "a", why: "entering the clips focuses the first clip" },
    { from: "gone", key: "ArrowDown", to: "a", why: "a focused clip that was removed starts again at the first" },
    { from: "b", key: "ArrowRight", to: "c", why: "next in time" },
    { from: "b", key: "ArrowLeft", to: "a", why: "previous in time" },
    { from: "c", key: "ArrowRight", to: "c", why: "stays at the lane's end" },
    { from: "a", key: "ArrowLeft", to: "a", why: "stays at the lane's start" },
    { from: "c", key: "ArrowDown", to: "e", why: "the lane below, skipping an empty lane, nearest in time" },
    { from: "d", key: "ArrowUp", to: "a", why: "the lane above, nearest in time" },
    { from: "d", key: "ArrowDown", to: "d", why: "no lane below" },
    { from: "b", key: "End", to: "c", why: "last of the lane" },
    { from: "e", key: "Home", to: "d", why: "first of the lane" },
  ];
  it.each(cases)("$why", ({ from, key, to }) => {
    expect(nextFocusedClip(lanes, from, key)).toBe(to);
  });

  it("no clips: nothing to focus", () => {
    expect(nextFocusedClip([[], []], null, "ArrowRight")).toBeNull();
  });
});
