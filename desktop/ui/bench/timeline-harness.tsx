/** @jsxImportSource preact */
// The timeline view mounted on the real session store, settings store and
// stylesheet, for the benchmark and the screenshots. window.__timeline loads
// a model (with peaks) and exposes the store.

import { render } from "preact";
import "../src/styles/index.css";
import { applyLanguage } from "../src/i18n";
import { createSessionStore } from "../src/store/store";
import { createSettingsStore } from "../src/settings/settings-store";
import { ConnectedTimeline } from "../src/timeline/connected-timeline";
import { SessionContext, type Session } from "../src/session/context";
import type { InventorySummary, TimelineModel, WaveformPeaks } from "../src/store/model";
import { pendingLayout } from "../src/controller/jobs";
import { paintsWaiting } from "../src/timeline/paint-queue";
import { synthDay } from "./timeline-synth";

const memory = new Map<string, string>();
const storage = { get: (k: string) => memory.get(k), set: (k: string, v: string) => void memory.set(k, v) };
const q = new URLSearchParams(location.search);
const root = document.documentElement;
root.dataset.theme = q.get("theme") === "light" ? "light" : "dark";
applyLanguage(q.get("lang") ?? "en");
if (q.get("closeGaps") === "off") memory.set("corvanite.closeGaps", "off");

const store = createSessionStore();
const settings = createSettingsStore({ storage, currentLanguage: () => root.lang, applyLanguage: () => undefined });
// Removal and undo without the controller's toasts: the harness has no bridge.
const controller = {
  remove: (ids: string[]) => store.dispatch({ type: "remove", ids }),
  undo: () => store.dispatch({ type: "undo" }),
};
const session = { store, settings, controller } as unknown as Session;

function load(timeline: TimelineModel, peaks: Record<string, WaveformPeaks>, landing = false) {
  store.dispatch({ type: "syncStart" });
  store.dispatch({ type: "synced", timeline, resultPath: "/data/runtimes/jobs/sample.result.json", syncMs: 4300 });
  store.dispatch({ type: "peaks", peaks });
  if (!landing) store.dispatch({ type: "landed" });
}

/** The scan's pending lanes, as the window shows them before the first sync. */
function loadPending(inventory: InventorySummary, peaks: Record<string, WaveformPeaks>) {
  const { clips, tracks } = pendingLayout(inventory);
  store.dispatch({ type: "importing" });
  store.dispatch({ type: "inventory", inventory, reportPath: "/data/runtimes/jobs/sample.report.json", clips, tracks });
  store.dispatch({ type: "peaks", peaks });
}

(window as unknown as { __timeline: unknown }).__timeline = {
  store,
  settings,
  load,
  loadPending,
  synth: synthDay,
  paintsWaiting,
  loadSynth: (lanes: number, clips: number) => {
    const day = synthDay(lanes, clips);
    load(day.timeline, day.peaks);
    return { clips: day.timeline.clips.length, tracks: day.timeline.tracks.length };
  },
};

render(
  <div class="shell">
    <div class="workspace">
      <div class="side-slot is-open">
        <aside class="side" />
      </div>
      <main class="main">
        <header class="topbar" />
        <SessionContext.Provider value={session}>
          <ConnectedTimeline />
        </SessionContext.Provider>
      </main>
    </div>
  </div>,
  document.getElementById("root")!,
);
root.dataset.ready = "";
