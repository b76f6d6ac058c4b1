import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { cancelPaint, paintsWaiting, schedulePaint } from "../../../src/timeline/paint-queue";

// A clock the paints move on and frames run by hand, so the slice is exact.
let clock = 0;
let frames: FrameRequestCallback[] = [];
const runFrame = () => {
  const due = frames;
  frames = [];
  for (const f of due) f(clock);
};
const flush = () => {
  for (let i = 0; i < 100 && (frames.length || paintsWaiting()); i++) runFrame();
};

beforeEach(() => {
  vi.spyOn(performance, "now").mockImplementation(() => clock);
  vi.stubGlobal("requestAnimationFrame", (f: FrameRequestCallback) => frames.push(f));
  flush();
});
afterEach(() => {
  flush();
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

/** Lanes that each take `costMs` to paint, recording the order they were painted in. */
function lanes(n: number, costMs: number, painted: string[]) {
  return Array.from({ length: n }, (_, i) => ({
    owner: { lane: i },
    paint: (tag = "") => () => {
      painted.push(`${i}${tag}`);
      clock += costMs;
    },
  }));
}

describe("paint queue", () => {
  it.each([
    { n: 3, costMs: 1, now: 3, why: "cheap lanes all paint in the task that asked" },
    { n: 5, costMs: 5, now: 3, why: "the slice ends after the paint that crosses it" },
    { n: 4, costMs: 40, now: 1, why: "one costly lane per task, never none" },
  ])("$why", ({ n, costMs, now }) => {
    const painted: string[] = [];
    for (const l of lanes(n, costMs, painted)) schedulePaint(l.owner, l.paint());
    expect(painted.length).toBe(now);
    flush();
    expect(painted).toEqual(Array.from({ length: n }, (_, i) => String(i)));
  });

  it("a newer paint replaces a waiting one in its turn, and a cancelled lane is not painted", () => {
    const painted: string[] = [];
    const ls = lanes(4, 20, painted);
    for (const l of ls) schedulePaint(l.owner, l.paint());
    expect(painted).toEqual(["0"]);
    schedulePaint(ls[2].owner, ls[2].paint("'"));
    cancelPaint(ls[1].owner);
    flush();
    expect(painted).toEqual(["0", "2'", "3"]);
  });

  it("a lane asked for while earlier lanes wait takes its turn after them", () => {
    const painted: string[] = [];
    const ls = lanes(3, 20, painted);
    schedulePaint(ls[0].owner, ls[0].paint());
    schedulePaint(ls[1].owner, ls[1].paint());
    runFrame();
    schedulePaint(ls[2].owner, ls[2].paint());
    schedulePaint(ls[0].owner, ls[0].paint("'"));
    flush();
    expect(painted).toEqual(["0", "1", "2", "0'"]);
  });
});
