import { describe, expect, it } from "vitest";
import { clipAt, layoutTimeline, type LayoutInput } from "../../../src/timeline/layout";
import { peakArrays, waveColumns } from "../../../src/timeline/peak-arrays";
import { clip, model, track } from "./fixtures";

const tracks = [
  track("v1", "CAM 2 — Camera — Video"),
  track("v0", "CAM 1 — FX3 — Video"),
  track("a0", "CAM 1 — FX3 — Camera Audio"),
  track("a1", "REC 1 — Zoom F3"),
  track("a2", "REC 2 — Recorder"),
];

function input(clips: ReturnType<typeof clip>[], extra: Partial<LayoutInput> = {}): LayoutInput {
  return {
    clips,
    removed: [],
    tracks,
    model: model(clips, tracks),
    closeGaps: false,
    zoom: 10,
    scrollSec: 0,
    areaWidth: 1150, // W = 1000
    selection: [],
    reviewFilter: false,
    playheadSec: null,
    peaks: {},
    ...extra,
  };
}

const lane = (l: ReturnType<typeof layoutTimeline>, id: string) => l.lanes.find((x) => x.track.id === id)!;

describe("layoutTimeline", () => {
  it("draws a camera clip in its video lane and again, as camera sound, in its audio lane", () => {
    const cam = clip("c", 10, 20, { trackId: "v0", audioTrackId: "a0" });
    const rec = clip("r", 10, 20, { kind: "audio", trackId: "a1", name: "ZOOM0001.WAV" });
    const l = layoutTimeline(input([cam, rec], { model: model([cam, rec], tracks, { durationSec: 200 }) }));
    expect(lane(l, "v0").rects.map((r) => [r.id, r.asAudio, r.cameraAudio])).toEqual([["c", false, false]]);
    expect(lane(l, "a0").rects.map((r) => [r.id, r.asAudio, r.cameraAudio])).toEqual([["c", true, true]]);
    expect(lane(l, "a1").rects.map((r) => [r.id, r.asAudio, r.cameraAudio])).toEqual([["r", true, false]]);
    expect(lane(l, "v1").rects).toEqual([]);
    expect(lane(l, "v0").rects[0]).toMatchObject({ x: 100, w: 200, x0: 100, x1: 300, cutStart: false, cutEnd: false });
  });

  it("shows both cut marks on a clip cut at both sides, its waveform aligned with the whole clip", () => {
    const big = clip("big", 0, 300, { trackId: "v0" });
    const peaks = { max: Array.from({ length: 300 }, (_, i) => i % 256), min: new Array(300).fill(7), rms: new Array(300).fill(3) };
    const l = layoutTimeline(input([big], { scrollSec: 100, peaks: { [big.path]: peaks }, model: model([big], tracks, { durationSec: 400 }) }));
    const r = lane(l, "v0").rects[0];
    expect(r).toMatchObject({ x: -1000, w: 3000, x0: -8, x1: 1008, cutStart: true, cutEnd: true });
    // Columns of the drawn part equal the same columns of the whole clip's waveform.
    const pk = peakArrays(peaks)!;
    const whole = waveColumns(pk, 3000, 0, 3000, 30);
    const part = waveColumns(pk, Math.max(r.x1 - r.x0, r.w), r.x0 - r.x, r.x1 - r.x0, 30);
    expect(Array.from(part.up)).toEqual(Array.from(whole.up.slice(992, 992 + 1016)));
  });

  it.each([
    { why: "ends 4 px left of the view: drawn", atSec: -2.4, dur: 2, drawn: true },
    { why: "ends more than 4 px left of the view: culled", atSec: -2.41, dur: 2, drawn: false },
    { why: "starts 4 px right of the view: drawn", atSec: 100.4, dur: 2, drawn: true },
    { why: "starts more than 4 px right: culled", atSec: 100.41, dur: 2, drawn: false },
  ])("$why", ({ atSec, dur, drawn }) => {
    const c = clip("c", atSec, dur);
    const l = layoutTimeline(input([c], { model: model([c], tracks, { durationSec: 1000 }) }));
    expect(lane(l, "v0").rects.length).toBe(drawn ? 1 : 0);
  });

  it("draws a clip at least 3 px wide and names it only when wider than 54 px", () => {
    const tiny = clip("tiny", 1, 0.01);
    const mid = clip("mid", 10, 5.4);
    const wide = clip("wide", 20, 5.5);
    const l = layoutTimeline(input([tiny, mid, wide], { model: model([tiny, mid, wide], tracks, { durationSec: 1000 }) }));
    const rs = Object.fromEntries(lane(l, "v0").rects.map((r) => [r.id, r]));
    expect(rs.tiny.x1 - rs.tiny.x0).toBe(3);
    expect(rs.tiny.cutEnd).toBe(false);
    expect([rs.mid.showName, rs.wide.showName]).toEqual([false, true]);
  });

  it("carries status, selection, dimming and marks into the look", () => {
    const clips = [
      clip("l", 0, 5, { timecodePlaced: true, channels: 4 }),
      clip("r", 6, 5, { status: "review", timecodePlaced: true }),
      clip("t", 12, 5, { status: "tail", channels: 0 }),
    ];
    const l = layoutTimeline(input(clips, { selection: ["r"], reviewFilter: true, model: model(clips, tracks, { durationSec: 100 }) }));
    const look = lane(l, "v0").rects.map((r) => ({ id: r.id, status: r.status, selected: r.selected, dimmed: r.dimmed, tc: r.tc, ch: r.channels }));
    expect(look).toEqual([
      { id: "l", status: "locked", selected: false, dimmed: true, tc: true, ch: 4 },
      { id: "r", status: "review", selected: true, dimmed: false, tc: false, ch: 0 },
      { id: "t", status: "tail", selected: false, dimmed: true, tc: false, ch: 0 },
    ]);
  });

  it("lays video lanes above a divider and audio lanes below, with badges and names", () => {
    const l = layoutTimeline(input([]));
    expect(l.lanes.map((x) => [x.head.badge, x.head.icon, x.head.name, x.head.audioNumber])).toEqual([
      ["V2", "camera", "Camera", null],
      ["V1", "camera", "FX3", null],
      ["A1", "wave", "FX3", null],
      ["A2", "mic", null, 1],
      ["A3", "mic", null, 2],
    ]);
    expect(l.lanes.map((x) => x.top)).toEqual([10, 76, 153, 219, 285]);
    expect(l.dividerTop).toBe(142);
    expect(l.lanes[0].head.title).toBe("CAM 2 — Camera — Video");
  });

  it("marks a lane head selected when every clip of a non-empty lane is selected, removed clips aside", () => {
    const clips = [clip("a", 0, 1), clip("b", 2, 1), clip("x", 0, 1, { trackId: "v1" })];
    const base = { model: model(clips, tracks) };
    expect(lane(layoutTimeline(input(clips, { ...base, selection: ["a"] })), "v0").headSelected).toBe(false);
    expect(lane(layoutTimeline(input(clips, { ...base, selection: ["a"], removed: ["b"] })), "v0").headSelected).toBe(true);
    expect(lane(layoutTimeline(input(clips, { ...base, selection: ["a"] })), "a2").headSelected).toBe(false);
    expect(lane(layoutTimeline(input(clips, { ...base, selection: ["a", "b"] })), "v0").clipIds).toEqual(["a", "b"]);
  });

  it("keeps a lane's canvas key through a selection, and changes its DOM layer key only in the lane concerned", () => {
    const clips = [clip("a", 0, 1), clip("x", 0, 1, { trackId: "v1" })];
    const base = input(clips);
    const l1 = layoutTimeline(base);
    const l2 = layoutTimeline({ ...base, selection: ["a"] });
    expect(l2.lanes.map((x) => x.drawKey)).toEqual(l1.lanes.map((x) => x.drawKey));
    expect(lane(l2, "v0").layerKey).not.toBe(lane(l1, "v0").layerKey);
    expect(lane(l2, "v1").layerKey).toBe(lane(l1, "v1").layerKey);
    // A zoom repaints; a playhead move does not.
    const l3 = layoutTimeline({ ...base, playheadSec: 3 });
    expect(l3.lanes.map((x) => x.drawKey)).toEqual(l1.lanes.map((x) => x.drawKey));
    const l4 = layoutTimeline({ ...base, zoom: 20 });
    expect(lane(l4, "v0").drawKey).not.toBe(lane(l1, "v0").drawKey);
    // New peaks repaint the lane of that clip only.
    const l5 = layoutTimeline({ ...base, peaks: { [clips[0].path]: { max: [1], min: [1], rms: [1] } } });
    expect(lane(l5, "v0").drawKey).not.toBe(lane(l1, "v0").drawKey);
    expect(lane(l5, "v1").drawKey).toBe(lane(l1, "v1").drawKey);
  });

  it("shows the playhead only within the view, and the not-synced marker at the display programme end", () => {
    const clips = [clip("a", 0, 10), clip("t", 50, 5, { status: "tail" })];
    const m = model(clips, tracks, { programmeEndSec: 10, durationSec: 60 });
    m.stats.tail = 1;
    const l = layoutTimeline(input(clips, { model: m, closeGaps: true, playheadSec: 3 }));
    expect(l.playheadX).toBe(30);
    expect(l.tailMarkerX).toBe(100);
    expect(layoutTimeline(input(clips, { model: m, playheadSec: 200 })).playheadX).toBeNull();
    expect(layoutTimeline(input(clips, { model: { ...m, stats: { ...m.stats, tail: 0 } } })).tailMarkerX).toBeNull();
  });

  it("finds the clip under the pointer", () => {
    const clips = [clip("a", 0, 10), clip("b", 10, 10), clip("c", 30, 1)];
    const l = layoutTimeline(input(clips, { model: model(clips, tracks, { durationSec: 100 }) }));
    const v0 = lane(l, "v0");
    expect(clipAt(v0, 50, 20, 5, 52)?.id).toBe("a");
    expect(clipAt(v0, 150, 20, 5, 52)?.id).toBe("b");
    expect(clipAt(v0, 250, 20, 5, 52)).toBeNull();
    expect(clipAt(v0, 50, 2, 5, 52)).toBeNull();
    expect(clipAt(v0, 301, 20, 5, 52)?.id).toBe("c");
  });
});
