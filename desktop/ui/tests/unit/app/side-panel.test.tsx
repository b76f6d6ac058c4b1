// The side panel on a fresh session store: what its hero shows before, during
// and after a sync, and the device chips.

import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import type { Session } from "../../../src/session/context";
import { SessionContext } from "../../../src/session/context";
import { SidePanel } from "../../../src/app/side-panel";
import { PROGRESS_TICK_MS } from "../../../src/app/progress-clock";
import { applyLanguage } from "../../../src/i18n";
import type { InventorySummary } from "../../../src/store/model";
import type { SessionState } from "../../../src/store/session-state";
import { createSessionStore, type SessionStore } from "../../../src/store/store";
import { clip, model, state, track } from "../../support/fixtures";

const strip = (s: string | null | undefined) => (s ?? "").replace(/[\u2068\u2069]/g, "").replace(/\s+/g, " ").trim();

const inventory: InventorySummary = {
  roots: ["/a"],
  files: 3,
  cameras: 1,
  recorders: 1,
  timecodeDevices: 2,
  noAudio: 1,
  messages: [],
  clips: [],
  devices: [
    { id: "rec", kind: "audio", title: "Zoom F6", count: 1 },
    { id: "cam", kind: "video", title: "FX6", count: 2 },
  ],
};

const clips = [
  clip("c1", { deviceId: "cam", status: "locked" }),
  clip("c2", { deviceId: "cam", status: "locked" }),
  clip("r1", { deviceId: "rec", kind: "audio", status: "locked" }),
];

let host: HTMLDivElement;
let store: SessionStore;

function show(s: SessionState) {
  store = createSessionStore(s);
  const session = { store, services: { startDragging: async () => {}, toggleMaximize: async () => {} } } as unknown as Session;
  act(() =>
    render(
      <SessionContext.Provider value={session}>
        <SidePanel />
      </SessionContext.Provider>,
      host,
    ),
  );
}

const text = (selector: string) => strip(host.querySelector(selector)?.textContent);

beforeAll(() => applyLanguage("en"));
beforeEach(() => {
  host = document.createElement("div");
  document.body.append(host);
});
afterEach(() => {
  act(() => render(null, host));
  host.remove();
});

describe("side panel", () => {
  it("before a sync: files, cameras and recorders, the timecode and no-audio line, devices video first", () => {
    show(state({ phase: "ready", inventory, clips }));
    expect(text(".hero__figure")).toBe("3");
    expect(text(".hero__label")).toBe("1 camera · 1 audio");
    expect(text(".hero__note")).toBe("timecode on 2 devices · 1 with no audio");
    expect([...host.querySelectorAll(".device__label")].map((e) => strip(e.textContent))).toEqual(["FX6", "Audio 1"]);
    expect(host.querySelectorAll(".chip")).toHaveLength(0);
  });

  it("while syncing: the stage in words, its file, and the syncing text for a label without one, a new stage on the next tick", () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval"] });
    try {
      const synced = { ...state({ phase: "synced", inventory, clips, timeline: model([track("v0")], clips) }), syncMs: 4000 };
      show({ ...synced, phase: "syncing", stage: { stage: "decoding", progress: 0.4, file: "C0001.MP4" } });
      expect(host.querySelector(".hero[data-part='progress']")).not.toBeNull();
      expect(host.querySelector(".hero[data-part='result']")).toBeNull();
      expect(text(".hero__stage")).toBe("Listening");
      expect(text(".hero__file")).toBe("C0001.MP4");
      expect(text(".hero__figure--pct")).toBe("40%");
      expect(host.querySelectorAll(".blocks > *")).toHaveLength(96);
      // Two stages within one tick: the page repaints once, with the latest.
      act(() => store.dispatch({ type: "stage", stage: { stage: "matching", progress: 0.1 } }));
      act(() => store.dispatch({ type: "stage", stage: { stage: "unheard-of", progress: 0.5 } }));
      expect(text(".hero__stage")).toBe("Listening");
      act(() => void vi.advanceTimersByTime(PROGRESS_TICK_MS));
      expect(text(".hero__stage")).toBe("Syncing");
      expect(text(".hero__figure--pct")).toBe("50%");
      expect(host.querySelector(".hero__file")).toBeNull();
    } finally {
      act(() => render(null, host));
      vi.useRealTimers();
    }
  });

  it("after a clean sync: only the synced count and the time taken", () => {
    show({ ...state({ phase: "synced", inventory, clips, timeline: model([track("v0")], clips) }), syncMs: 61_000 });
    expect(text(".hero__figure")).toBe("3");
    expect(text(".hero__of")).toBe("of 3");
    expect(host.querySelector(".hero__note")).toBeNull();
    expect(host.querySelector(".review-toggle")).toBeNull();
    expect(text(".hero__took")).toBe("took 1 min 1 s");
    expect([...host.querySelectorAll(".chip")].map((c) => c.textContent)).toEqual(["Synced", "Synced"]);
  });

  it("a device whose clips were all removed shows the not-synced chip; the note names the file not synced; review toggles the filter", () => {
    const mixed = [clip("c1", { deviceId: "cam", status: "review" }), clip("c2", { deviceId: "cam", status: "tail" }), clips[2]];
    show({ ...state({ phase: "synced", inventory, clips: mixed, timeline: model([track("v0")], mixed) }), removed: ["r1"], batches: [1] });
    expect(text(".hero__note")).toBe("1 not synced: c2.MOV");
    expect([...host.querySelectorAll(".chip")].map((c) => c.textContent)).toEqual(["1/2", "Not synced"]);
    const toggle = host.querySelector<HTMLButtonElement>(".review-toggle")!;
    expect(strip(toggle.textContent)).toBe("1 worth a look");
    expect(toggle.getAttribute("aria-pressed")).toBe("false");
    act(() => toggle.click());
    expect(store.getState().reviewFilter).toBe(true);
    expect(host.querySelector(".review-toggle")!.getAttribute("aria-pressed")).toBe("true");
  });
});
