import { describe, expect, it } from "vitest";
import { clipDetails, menuPlace, tooltipPlace } from "../../../src/timeline/clip-details";
import { peakArrays, waveColumns } from "../../../src/timeline/peak-arrays";
import { fadeColor, parseColor } from "../../../src/timeline/canvas-colors";
import { springAt } from "../../../src/timeline/spring";
import { clip } from "./fixtures";

const texts: Record<string, string> = {
  tail: "not synced",
  "status.lockedTc": "Synced · sound and timecode agree",
  "status.lockedConfirmed": "Synced · confirmed by another device",
  "status.reviewLong": "Worth a look · placed by the device clock only",
  "status.pending": "Not synced yet",
  "status.reason.NO_AUDIO": "no audio in this file",
  "status.reason.TOO_SHORT": "too short",
};
const t = (key: string) => texts[key] ?? key;

describe("clipDetails", () => {
  it.each([
    {
      why: "locked with timecode, drift and more channels",
      c: clip("a", 0, 3725, { timecodePlaced: true, confidence: 17.6, codec: "prores", fps: 23.976, channels: 4, timecode: "10:00:00:00", driftPpm: -12.34 }),
      at: 61.5,
      status: "Synced · sound and timecode agree",
      dot: "camera",
      conf: 18,
      facts: "01:02:05 · prores · 23.976 fps · 4 ch · TC 10:00:00:00 · @ 00:01:01:12 · -12.3 ppm",
    },
    {
      why: "locked recorder without codec or rate",
      c: clip("r", 0, 10, { kind: "audio", codec: null, fps: null, channels: 2 }),
      at: 5,
      status: "Synced · confirmed by another device",
      dot: "recorder",
      conf: null,
      facts: "00:00:10 · — · 2 ch · @ 00:00:05:00",
    },
    {
      why: "tail with a known reason, no sound",
      c: clip("t", 0, 4, { status: "tail", reason: "TOO_SHORT", channels: 0 }),
      at: 0,
      status: "NOT SYNCED\u00a0· too short",
      dot: "tail",
      conf: null,
      facts: "00:00:04 · h264 · 25 fps · no audio in this file · @ 00:00:00:00",
    },
    {
      why: "tail with a reason without text shows the raw reason",
      c: clip("t", 0, 4, { status: "tail", reason: "WEIRD_CODE" }),
      at: 0,
      status: "NOT SYNCED\u00a0· WEIRD_CODE",
      dot: "tail",
      conf: null,
      facts: "00:00:04 · h264 · 25 fps · 2 ch · @ 00:00:00:00",
    },
    {
      why: "pending: no position",
      c: clip("p", 0, 4, { status: "pending" }),
      at: 9,
      status: "Not synced yet",
      dot: "pending",
      conf: null,
      facts: "00:00:04 · h264 · 25 fps · 2 ch",
    },
    {
      why: "review",
      c: clip("w", 0, 4, { status: "review", confidence: 8.4 }),
      at: 1,
      status: "Worth a look · placed by the device clock only",
      dot: "review",
      conf: 8,
      facts: "00:00:04 · h264 · 25 fps · 2 ch · @ 00:00:01:00",
    },
  ])("$why", ({ c, at, status, dot, conf, facts }) => {
    const d = clipDetails(c, at, 25, t);
    expect(d).toEqual({ name: c.name, dot, status, confidence: conf, facts });
  });
});

describe("tooltip and menu places", () => {
  it.each([
    { why: "above the clip", box: { left: 500, top: 300, width: 100, height: 52 }, expected: { centreX: 550, y: 292, below: false } },
    { why: "below when near the top", box: { left: 500, top: 129, width: 100, height: 52 }, expected: { centreX: 550, y: 189, below: true } },
    { why: "centre held 180 px from the left", box: { left: 0, top: 300, width: 40, height: 52 }, expected: { centreX: 180, y: 292, below: false } },
    { why: "centre held 180 px from the right", box: { left: 1200, top: 300, width: 300, height: 52 }, expected: { centreX: 1100, y: 292, below: false } },
  ])("tooltip $why", ({ box, expected }) => {
    expect(tooltipPlace(box, 1280)).toEqual(expected);
  });

  it("holds the menu inside the window", () => {
    expect(menuPlace(1270, 810, 1280, 820)).toEqual({ left: 1032, top: 630 });
    expect(menuPlace(2, 3, 1280, 820)).toEqual({ left: 8, top: 8 });
    expect(menuPlace(400, 300, 1280, 820)).toEqual({ left: 400, top: 300 });
  });
});

describe("waveform columns", () => {
  const pk = peakArrays({ max: [255, 0, 128, 64], min: [10, 20, 30, 40], rms: [1, 2, 3, 4] })!;

  it("take the loudest bucket under each column, scaled to 0.47 of the height", () => {
    const two = waveColumns(pk, 2, 0, 2, 255 / 0.47);
    expect(Array.from(two.up)).toEqual([255, 128]);
    expect(Array.from(two.down)).toEqual([20, 40]);
    expect(Array.from(two.body)).toEqual([2, 4]);
  });

  it("spread buckets over wider clips, each column at least one bucket", () => {
    const eight = waveColumns(pk, 8, 0, 8, 255 / 0.47);
    expect(Array.from(eight.up).map(Math.round)).toEqual([255, 255, 0, 0, 128, 128, 64, 64]);
    const off = waveColumns(pk, 8, 5, 3, 255 / 0.47);
    expect(Array.from(off.up).map(Math.round)).toEqual([128, 64, 64]);
  });

  it("give the same columns through the halving levels as a bucket-by-bucket scan", () => {
    let seed = 3;
    const rnd = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648) * 256;
    const n = 1999;
    const pk2 = peakArrays({ max: Array.from({ length: n }, rnd), min: Array.from({ length: n }, rnd), rms: Array.from({ length: n }, rnd) })!;
    for (const [full, offset, count] of [[37, 0, 37], [100, 13, 50], [211.5, 7, 190], [9, 0, 9]]) {
      const got = waveColumns(pk2, full, offset, count, 255 / 0.47);
      for (let c = 0; c < count; c++) {
        const b0 = Math.min(n - 1, Math.floor(((offset + c) * n) / full));
        const b1 = Math.min(n, Math.max(b0 + 1, Math.ceil(((offset + c + 1) * n) / full)));
        let hi = 0;
        for (let b = b0; b < b1; b++) hi = Math.max(hi, pk2.max[b]);
        expect(Math.round(got.up[c])).toBe(hi);
      }
    }
  });

  it("turn engine lists into typed arrays once, and treat an empty max list as no peaks", () => {
    const p = { max: [300, -2, 7.6], min: [1, 2, 3], rms: [0, 0, 0] };
    const a = peakArrays(p)!;
    expect(a).toBe(peakArrays(p));
    expect(Array.from(a.max)).toEqual([255, 0, 7]);
    expect(peakArrays({ max: [], min: [], rms: [] })).toBeNull();
    expect(peakArrays(null)).toBeNull();
  });
});

describe("colour helpers", () => {
  it("parse the stylesheet's forms and fade pending colours", () => {
    expect(parseColor("#5ba8ff")).toEqual([91, 168, 255, 1]);
    expect(parseColor("#ffffff21")).toEqual([255, 255, 255, 33 / 255]);
    expect(parseColor("rgba(1, 2, 3, 0.5)")).toEqual([1, 2, 3, 0.5]);
    expect(parseColor("bogus")).toBeNull();
    expect(fadeColor("#808080", 0.5, 0.35)).toBe("rgba(128,128,128,0.35)");
    expect(fadeColor("#ff0000", 0, 1)).toBe("rgba(54,54,54,1)");
  });

  it("spring settles at 1 and overshoots a little with bounce", () => {
    expect(springAt(0, 0.45, 0.15)).toBe(0);
    expect(springAt(0.45, 0.45, 0.15)).toBe(1);
    const peak = Math.max(...Array.from({ length: 45 }, (_, i) => springAt(i / 100, 0.45, 0.15)));
    expect(peak).toBeGreaterThan(1);
    expect(peak).toBeLessThan(1.1);
  });
});

describe("wave band", () => {
  it("writes an outline span with the body blended over it, partial pixels at the span ends", async () => {
    const { WaveBand } = await import("../../../src/timeline/wave-raster");
    const band = new WaveBand(2, 10);
    // Outline from 2.5 to 7 (mid 5, up 2.5, down 2), body from 4 to 6.
    band.column(0, 1, 5, 2.5, 2, 1, { r: 11, g: 12, b: 13, outline: 0.5, body: 0.8 });
    const alphaAt = (x: number, y: number) => band.data[(y * 2 + x) * 4 + 3];
    const column0 = Array.from({ length: 10 }, (_, y) => alphaAt(0, y));
    const both = (0.5 + 0.8 - 0.5 * 0.8) * 255;
    const expected = [0, 0, 0.25 * 255, 0.5 * 255, both, both, 0.5 * 255, 0, 0, 0];
    column0.forEach((v, y) => expect(Math.abs(v - expected[y])).toBeLessThanOrEqual(1));
    expect(Array.from(band.data.slice(3 * 8, 3 * 8 + 3))).toEqual([11, 12, 13]);
    expect(Array.from({ length: 10 }, (_, y) => alphaAt(1, y)).every((v) => v === 0)).toBe(true);
    band.clear();
    expect(band.data.every((v) => v === 0)).toBe(true);
  });
});
