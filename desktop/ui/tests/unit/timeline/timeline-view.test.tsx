// The timeline view on a fresh session store with the sample shoot's model:
// lane heads, selection by head, menu, keys. The layout is asked where a clip
// is drawn, so the pointer lands on it whatever the page measures.

import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { render } from "preact";
import { act } from "preact/test-utils";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { applyLanguage } from "../../../src/i18n";
import { createSessionStore, type SessionStore } from "../../../src/store/store";
import { createSettingsStore } from "../../../src/settings/settings-store";
import { ConnectedTimeline } from "../../../src/timeline/connected-timeline";
import { SessionContext, type Session } from "../../../src/session/context";
import { layoutTimeline } from "../../../src/timeline/layout";
import type { TimelineModel, WaveformPeaks } from "../../../src/store/model";

const sample = JSON.parse(readFileSync(join(__dirname, "sample-shoot.json"), "utf8")) as {
  timeline: TimelineModel;
  peaks: Record<string, WaveformPeaks>;
};

let host: HTMLDivElement;
let store: SessionStore;
let calls: { remove: string[][]; undo: number };

function mount() {
  const memory = new Map<string, string>();
  const settings = createSettingsStore({
    storage: { get: (k) => memory.get(k), set: (k, v) => void memory.set(k, v) },
    currentLanguage: () => "en",
    applyLanguage: () => undefined,
  });
  // The controller's removal and undo are recorded: their toasts and jobs are the controller's own tests.
  const controller = { remove: (ids: string[]) => void calls.remove.push(ids), undo: () => void calls.undo++ };
  const session = { store, settings, controller } as unknown as Session;
  act(() =>
    render(
      <SessionContext.Provider value={session}>
        <ConnectedTimeline />
      </SessionContext.Provider>,
      host,
    ),
  );
}

function dispatch(action: Parameters<SessionStore["dispatch"]>[0]) {
  act(() => store.dispatch(action));
}

/** A point over the first drawn clip of a lane, in the page's coordinates. */
function pointOver(laneId: string) {
  const s = store.getState();
  const layout = layoutTimeline({
    clips: s.clips,
    removed: s.removed,
    tracks: s.tracks,
    model: s.timeline,
    closeGaps: true,
    zoom: s.zoom,
    scrollSec: s.scrollSec,
    areaWidth: null,
    selection: s.selection,
    reviewFilter: s.reviewFilter,
    playheadSec: s.playheadSec,
    peaks: {},
  });
  const rect = layout.lanes.find((l) => l.track.id === laneId)!.rects[0];
  const el = host.querySelector(`.lane[data-lane="${laneId}"] .lane__body`)!;
  return { el, id: rect.id, clientX: 150 + (rect.x0 + rect.x1) / 2, clientY: 30 };
}

const key = (k: string, extra: KeyboardEventInit = {}) => act(() => void window.dispatchEvent(new KeyboardEvent("keydown", { key: k, bubbles: true, ...extra })));

beforeEach(() => {
  applyLanguage("en");
  host = document.createElement("div");
  document.body.appendChild(host);
  store = createSessionStore();
  calls = { remove: [], undo: 0 };
  store.dispatch({ type: "syncStart" });
  store.dispatch({ type: "synced", timeline: sample.timeline, resultPath: "/r.json", syncMs: 4000 });
  store.dispatch({ type: "landed" });
  store.dispatch({ type: "peaks", peaks: sample.peaks });
  mount();
});

afterEach(() => {
  act(() => render(null, host));
  host.remove();
});

describe("TimelineView", () => {
  it("shows the lanes video first with badges, short names and recorder numbers", () => {
    const heads = [...host.querySelectorAll(".lane__head")].map((h) => [h.querySelector(".lane__badge")!.textContent, h.querySelector(".lane__name")!.textContent]);
    expect(heads).toEqual([
      ["V2", "Canon Canon EOS 5D Mark III / 100CANON"],
      ["V1", "Sony ILCE-7M3 / CamB"],
      ["A1", "Sony ILCE-7M3 / CamB"],
      ["A2", "Canon Canon EOS 5D Mark III / 100CANON"],
      ["A3", "Audio 1"],
      ["A4", "Audio 2"],
    ]);
    expect(host.querySelectorAll(".lane-divider").length).toBe(1);
    expect(host.querySelector(".tail-marker__label")?.textContent).toBe("not synced");
  });

  it("draws names, marks, rings and hover through the stylesheet's classes, writing only their boxes inline", () => {
    dispatch({ type: "select", ids: ["s0_video0", "s11_audio0"] });
    dispatch({ type: "hover", id: "s1_video0" });
    const labels = [...host.querySelectorAll(".clip-label")] as HTMLElement[];
    const label = (lane: string, name: string) =>
      labels.find((l) => l.closest(".lane")!.getAttribute("data-lane") === lane && l.querySelector(".clip-label__name")?.textContent === name)!;
    expect([label("v1", "MVI_0001.MOV").dataset.status, label("v1", "MVI_0001.MOV").className]).toEqual(["locked", "clip-label"]);
    // A camera's own sound keeps the camera's ink; a recorder takes its own.
    expect(label("a1", "MVI_0001.MOV").className).toBe("clip-label");
    expect(label("a3", "ZOOM0001.WAV").className).toBe("clip-label clip-label--recorder");
    expect(label("v0", "C0004.MP4").dataset.status).toBe("tail");
    expect(label("v0", "C0004.MP4").querySelector(".clip-label__marks .icon")).not.toBeNull();
    const ringLanes = [...host.querySelectorAll(".clip-ring")].map((r) => r.closest(".lane")!.getAttribute("data-lane"));
    expect(ringLanes.sort()).toEqual(["a1", "a2", "v1"]);
    expect([...host.querySelectorAll(".clip-hover")].map((r) => r.closest(".lane")!.getAttribute("data-lane")).sort()).toEqual(["a1", "v1"]);
    dispatch({ type: "toggle", key: "reviewFilter" });
    expect(label("v1", "MVI_0001.MOV").classList.contains("is-dimmed")).toBe(true);

    const layer = [...host.querySelectorAll(".clip-label, .clip-label *, .clip-ring, .clip-hover")] as HTMLElement[];
    expect(layer.length).toBeGreaterThan(20);
    const inline = new Set(layer.flatMap((el) => Array.from({ length: el.style.length }, (_, i) => el.style.item(i))));
    expect([...inline].sort()).toEqual(["height", "left", "top", "width"]);
  });

  it("selects a lane's clips from its head, and shows the head selected", () => {
    const head = host.querySelector('.lane[data-lane="v1"] .lane__head')!;
    act(() => {
      head.dispatchEvent(new PointerEvent("pointerdown", { bubbles: true, button: 0, pointerId: 1 }));
      head.dispatchEvent(new PointerEvent("pointerup", { bubbles: true, button: 0, pointerId: 1 }));
    });
    expect(store.getState().selection).toEqual(["s0_video0", "s1_video0", "s2_video0"]);
    expect(head.classList.contains("is-selected")).toBe(true);
  });

  it("opens the clip menu, selects the clip and removes it through the controller", () => {
    const p = pointOver("v1");
    act(() => void p.el.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: p.clientX, clientY: p.clientY })));
    expect(store.getState().selection).toEqual([p.id]);
    const items = [...host.querySelectorAll(".menu .menu__item")] as HTMLButtonElement[];
    expect(host.querySelector(".menu__title")!.textContent).toBe("MVI_0001.MOV");
    expect(items.map((b) => [b.textContent, b.disabled])).toEqual([
      ["Remove clip", false],
      ["Select whole track", false],
      ["Undo removeCtrl+Z", true],
    ]);
    act(() => items[0].click());
    expect(calls.remove).toEqual([[p.id]]);
    expect(host.querySelector(".menu")).toBeNull();
  });

  it("names the count when several clips are selected, and offers undo with the removed count", () => {
    dispatch({ type: "remove", ids: ["s8_video0"] });
    dispatch({ type: "select", ids: ["s0_video0", "s1_video0"] });
    const p = pointOver("v1");
    act(() => void p.el.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: p.clientX, clientY: p.clientY })));
    const items = [...host.querySelectorAll(".menu .menu__item")] as HTMLButtonElement[];
    expect(items[0].textContent).toBe("Remove 2 clips");
    expect(items[2].disabled).toBe(false);
    expect(items[2].querySelector(".menu__hint")!.textContent).toBe("Ctrl+Z · 1");
  });

  it("takes Delete, Ctrl+A, Escape, zoom and undo keys window-wide", () => {
    key("a", { ctrlKey: true });
    expect(store.getState().selection.length).toBe(12);
    key("Delete");
    expect(calls.remove.length).toBe(1);
    expect(calls.remove[0].length).toBe(12);
    key("z", { ctrlKey: true });
    expect(calls.undo).toBe(1);
    dispatch({ type: "playhead", sec: 10 });
    key("ArrowRight", { shiftKey: true });
    expect(store.getState().playheadSec).toBeCloseTo(10 + 10 / sample.timeline.fps, 9);
    key("Escape");
    expect(store.getState().playheadSec).toBeNull();
    expect(store.getState().selection).toEqual([]);
    key("+");
    expect(store.getState().zoom).toBeGreaterThan(0);
    key("0");
    expect(store.getState().zoom).toBe(0);
  });

  it("leaves Delete alone while a sync runs and keys alone in a text field", () => {
    dispatch({ type: "select", ids: ["s0_video0"] });
    const input = document.createElement("input");
    document.body.appendChild(input);
    act(() => void input.dispatchEvent(new KeyboardEvent("keydown", { key: "Delete", bubbles: true })));
    expect(calls.remove).toEqual([]);
    input.remove();
    dispatch({ type: "syncStart" });
    dispatch({ type: "select", ids: ["s0_video0"] });
    key("Delete");
    expect(calls.remove).toEqual([]);
  });
});
