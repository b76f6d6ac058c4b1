// A page that drives the job runner and the controller from a test, over
// whatever host the page was given (the fake, or the real engine).

import { createEngineBridge } from "../../../src/bridge/engine-bridge";
import { LineCollector } from "../../../src/bridge/line-collector";
import type { EngineLine } from "../../../src/bridge/engine-lines";
import { createSessionController } from "../../../src/controller/session-controller";
import { currentTexts, t } from "../../../src/i18n";
import { createSettingsStore } from "../../../src/settings/settings-store";
import { createSessionStore } from "../../../src/store/store";

type Event = { kind: "line"; line: EngineLine } | { kind: "settled"; ok: boolean; value: unknown };

const bridge = createEngineBridge();

async function run(command: string, job: Record<string, unknown>, cancelAfterLines = -1) {
  const events: Event[] = [];
  const collector = new LineCollector();
  let lines = 0;
  const handle = bridge.run(command, job, (line) => {
    events.push({ kind: "line", line });
    collector.onLine(line);
    lines += 1;
    if (lines === cancelAfterLines) handle.cancel();
  });
  try {
    events.push({ kind: "settled", ok: true, value: await handle.promise });
  } catch (text) {
    events.push({ kind: "settled", ok: false, value: text });
  }
  return { events, result: collector.result, error: collector.error };
}

/** Adds media and syncs through the controller; answers what the user would see. */
async function importAndSync(paths: string[]) {
  const store = createSessionStore();
  const stages: number[] = [];
  store.subscribe((s) => s.stage && stages.push(s.stage.progress));
  const controller = createSessionController({
    store,
    bridge,
    settings: createSettingsStore({ initialLanguage: "en" }),
    t,
    texts: currentTexts,
    sendReport: async () => "failed",
  });
  await controller.importPaths(paths);
  const afterImport = store.getState().phase;
  await controller.sync();
  const state = store.getState();
  return {
    afterImport,
    phase: state.phase,
    toasts: state.toasts.map((toast) => ({ text: toast.text, kind: toast.kind ?? "info" })),
    clips: state.clips.length,
    statuses: state.clips.map((clip) => clip.status),
    stages,
  };
}

(window as unknown as { harness: unknown }).harness = { run, importAndSync, t };
document.getElementById("root")!.textContent = "ready";
