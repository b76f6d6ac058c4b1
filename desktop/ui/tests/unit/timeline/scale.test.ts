import { describe, expect, it } from "vitest";
import { timelineScale, wheelEffect, zoomTo } from "../../../src/timeline/timeline-scale";
import { rulerSteps, rulerTicks } from "../../../src/timeline/ruler";
import { timeText } from "../../../src/timeline/time-text";

describe("timelineScale", () => {
  it("fits a one-hour timeline into a 1,000 px clip area at (1000 - 24) / 3600 px/s", () => {
    const sc = timelineScale(3600, 1150, 0, 0);
    expect(sc.W).toBe(1000);
    expect(sc.P).toBeCloseTo(976 / 3600, 12);
    // Fit leaves nothing to scroll: the 24 px spare keeps the end in view.
    expect(sc.S).toBe(0);
  });

  it.each([
    { why: "no measurement yet: 1,000 px", duration: 100, area: null, zoom: 0, scroll: 0, W: 1000, P: 9.76, s: 0 },
    { why: "total length at least 1 s", duration: 0, area: 1150, zoom: 0, scroll: 5, W: 1000, P: 976, s: 0 },
    { why: "scroll held at the largest scroll", duration: 100, area: 1150, zoom: 20, scroll: 999, W: 1000, P: 20, s: 50 },
    { why: "negative scroll held at 0", duration: 100, area: 1150, zoom: 20, scroll: -3, W: 1000, P: 20, s: 0 },
    { why: "a tiny area never fits below 0.02 px/s", duration: 36000, area: 160, zoom: 0, scroll: 0, W: 10, P: 0.02, s: 0 },
  ])("$why", ({ duration, area, zoom, scroll, W, P, s }) => {
    const sc = timelineScale(duration, area, zoom, scroll);
    expect(sc.W).toBe(W);
    expect(sc.P).toBeCloseTo(P, 9);
    expect(sc.s).toBeCloseTo(s, 9);
  });
});

describe("zoomTo", () => {
  const sc = timelineScale(100, 1150, 20, 10); // F = 9.76

  it("keeps the time under the anchor in place", () => {
    const v = zoomTo(sc, 40, 300);
    const before = sc.s + 300 / sc.P;
    expect(v.scrollSec + 300 / v.zoom).toBeCloseTo(before, 9);
  });

  it.each([
    { why: "zooming out past the fit scale snaps back to fit", z: 5, expected: { zoom: 0, scrollSec: 0 } },
    { why: "exactly the fit scale is fit", z: 9.76, expected: { zoom: 0, scrollSec: 0 } },
    { why: "never beyond 400 px/s", z: 5000, expected: { zoom: 400, scrollSec: 10 + 500 / 20 - 500 / 400 } },
  ])("$why", ({ z, expected }) => {
    const v = zoomTo(sc, z, 500);
    expect(v.zoom).toBeCloseTo(expected.zoom, 9);
    expect(v.scrollSec).toBeCloseTo(expected.scrollSec, 9);
  });

  it("never scrolls before the start", () => {
    expect(zoomTo(timelineScale(100, 1150, 20, 0), 21, 0).scrollSec).toBe(0);
    expect(zoomTo(timelineScale(100, 1150, 20, 0), 30, 900).scrollSec).toBeGreaterThan(0);
  });
});

describe("wheelEffect", () => {
  const sc = timelineScale(100, 1150, 20, 10);
  const base = { deltaX: 0, deltaY: 0, ctrlKey: false, metaKey: false, shiftKey: false, pointerX: 200 };

  it.each([
    { why: "plain vertical wheel is the lanes' own scrolling", w: { deltaY: 120 }, expected: null },
    { why: "horizontal wheel scrolls by delta / P", w: { deltaX: 100 }, expected: { scrollSec: 15 } },
    { why: "Shift turns the vertical wheel horizontal", w: { deltaY: -100, shiftKey: true }, expected: { scrollSec: 5 } },
    { why: "scroll held at the largest scroll", w: { deltaX: 100000 }, expected: { scrollSec: 50 } },
    { why: "scroll held at 0", w: { deltaX: -100000 }, expected: { scrollSec: 0 } },
  ])("$why", ({ w, expected }) => {
    expect(wheelEffect(sc, { ...base, ...w })).toEqual(expected);
  });

  it("Ctrl or Meta zooms by e^(-0.0025 x delta) around the pointer", () => {
    for (const mod of [{ ctrlKey: true }, { metaKey: true }]) {
      const v = wheelEffect(sc, { ...base, ...mod, deltaY: -100 })!;
      expect(v.zoom).toBeCloseTo(20 * Math.exp(0.25), 9);
      expect(v.scrollSec! + 200 / v.zoom!).toBeCloseTo(10 + 200 / 20, 9);
    }
  });

  it("holds the zoom anchor within the view", () => {
    const v = wheelEffect(sc, { ...base, ctrlKey: true, deltaY: -100, pointerX: 5000 })!;
    expect(v.scrollSec! + 1000 / v.zoom!).toBeCloseTo(10 + 1000 / 20, 9);
  });
});

describe("ruler", () => {
  it.each([
    { P: 400, major: 1, minor: 0.2 },
    { P: 100, major: 2, minor: 0.4 },
    { P: 11, major: 10, minor: 2 },
    { P: 1, major: 120, minor: 24 },
    { P: 0.4, major: 300, minor: 75 },
    { P: 0.1, major: 1800, minor: 450 },
    { P: 0.02, major: 7200, minor: 1800 },
    { P: 0.001, major: 7200, minor: 1800 },
  ])("at $P px/s: major $major s, minor $minor s", ({ P, major, minor }) => {
    expect(rulerSteps(P)).toEqual({ major, minor });
  });

  it("runs from the scroll rounded down to a minor step past the right edge, labelling major ticks", () => {
    const sc = timelineScale(1000, 1150, 11, 33); // major 10, minor 2, W/P = 90.9
    const ticks = rulerTicks(sc);
    expect(ticks[0].sec).toBe(32);
    expect(ticks[ticks.length - 1].sec).toBeLessThanOrEqual(33 + 1000 / 11 + 2);
    expect(ticks[ticks.length - 1].sec).toBeGreaterThan(33 + 1000 / 11);
    const majors = ticks.filter((t) => t.major);
    expect(majors.map((t) => t.sec).slice(0, 3)).toEqual([40, 50, 60]);
    expect(majors[0].label).toBe("00:00:40");
    expect(ticks.find((t) => t.sec === 34)!.label).toBeNull();
    expect(ticks[0].x).toBeCloseTo(-11, 9);
  });

  it("gathers no float drift on long timelines", () => {
    const sc = timelineScale(20 * 3600, 1150, 400, 19 * 3600);
    const ticks = rulerTicks(sc);
    expect(ticks.filter((t) => t.major).length).toBeGreaterThan(1);
    expect(ticks.every((t) => t.major === Number.isInteger(t.sec))).toBe(true);
  });
});

describe("timeText", () => {
  it.each([
    { sec: 0, fps: 25, frames: false, text: "00:00:00" },
    { sec: -5, fps: 25, frames: true, text: "00:00:00:00" },
    { sec: 3661.5, fps: 25, frames: true, text: "01:01:01:12" },
    { sec: 59.999, fps: 25, frames: true, text: "00:00:59:24" },
    { sec: 0.1 + 0.2, fps: 30, frames: true, text: "00:00:00:09" },
    { sec: 3 * 0.04 * 25, fps: 25, frames: true, text: "00:00:03:00" },
    { sec: 360000, fps: 25, frames: false, text: "100:00:00" },
  ])("$sec s at $fps fps -> $text", ({ sec, fps, frames, text }) => {
    expect(timeText(sec, fps, frames)).toBe(text);
  });
});
