import { syncActionState } from "../../src/app/project-values";
import { durationSaid, sayAll } from "../../src/i18n/said";
import { describe, expect, it, vi } from "vitest";
import { createEngineBridge } from "../../src/bridge/engine-bridge";
import { createSessionController, type ReportOutcome } from "../../src/controller/session-controller";
import { createFakeHost, type FakeHostConfig, type FakeRun } from "../../src/platform/fake-host";
import { platformOver } from "../../src/platform/platform";
import type { SafeStorage } from "../../src/platform/safe-storage";
import { createSettingsStore } from "../../src/settings/settings-store";
import type { TimelineModel } from "../../src/store/model";
import { createSessionStore } from "../../src/store/store";
import { capture, finalOf } from "../support/captures";
import { eventually } from "../support/eventually";

// Texts stand for their keys, so the tests read which text was chosen.
const t = (key: string, values?: Record<string, unknown>) => (values ? `${key}${JSON.stringify(values)}` : key);

function memory(entries: Record<string, string> = {}): SafeStorage {
  return { get: (k) => entries[k], set: (k, v) => void (entries[k] = v) };
}

/** A controller over the fake shell, with timers fired by hand. */
function setup(config: FakeHostConfig, stored: Record<string, string> = {}) {
  const host = createFakeHost(config);
  const platform = platformOver(host);
  const bridge = createEngineBridge({ platform: () => platform });
  const store = createSessionStore();
  const settings = createSettingsStore({ storage: memory(stored), currentLanguage: () => "en", applyLanguage: () => {} });
  const timers: { ms: number; run: () => void }[] = [];
  const chime = vi.fn();
  const reports: [string, string][] = [];
  let outcome: ReportOutcome = "sent";
  const controller = createSessionController({
    store,
    bridge,
    settings,
    t,
    texts: () => ({ skipped: { "metadata-sidecar": "…", "probe-failed": "…" } }),
    sendReport: async (context, detail) => {
      reports.push([context, detail]);
      return outcome;
    },
    playChime: chime,
    schedule: (run, ms) => void timers.push({ ms, run }),
    now: (() => {
      let clock = 0;
      return () => (clock += 1000);
    })(),
  });
  const fire = (ms: number) => {
    const due = timers.filter((timer) => timer.ms === ms);
    timers.splice(0, timers.length, ...timers.filter((timer) => timer.ms !== ms));
    due.forEach((timer) => timer.run());
  };
  const runs = (command: string) =>
    host.calls.filter((c) => c.name === "run_engine" && c.args.command === command).map((c) => JSON.parse(String(c.args.job)));
  const toasts = () => store.getState().toasts;
  const settle = () => eventually(() => expect(host.calls.length).toBeGreaterThan(0)).then(() => new Promise((r) => setTimeout(r, 5)));
  return {
    host,
    store,
    settings,
    controller,
    timers,
    fire,
    runs,
    toasts,
    chime,
    reports,
    settle,
    setOutcome: (o: ReportOutcome) => (outcome = o),
  };
}

const scanRun = capture("scan");
const syncRun = capture("sync");
const waveRun = capture("waveform");
const scanResult = finalOf("scan") as { inventory: { roots: string[]; clips: { path: string }[] } };
const syncTimeline = (finalOf("sync") as { timeline: TimelineModel }).timeline;
/** The sync's own time, as the engine measured it. */
const engineMs = (finalOf("sync") as { elapsedMs: number }).elapsedMs;

/** A sync run whose model carries the given changes. */
function syncWith(changes: Partial<TimelineModel>): FakeRun {
  const final = { ...finalOf("sync"), timeline: { ...syncTimeline, ...changes } };
  return { lines: [...syncRun.lines.slice(0, -1), JSON.stringify(final)] };
}

describe("adding media", () => {
  it("scans, lays out pending clips, warns about skipped files and asks for every clip's waveform", async () => {
    const s = setup({ runs: { scan: [scanRun], waveform: [waveRun] } });
    await s.controller.importPaths(["/media/sample-shoot/CamA", "/media/sample-shoot/CamA"]);
    const state = s.store.getState();
    expect(s.runs("scan")).toEqual([{ roots: ["/media/sample-shoot/CamA"] }]);
    expect(state.phase).toBe("ready");
    expect(state.reportPath).toBe((finalOf("scan") as { reportPath: string }).reportPath);
    expect(state.clips).toHaveLength(12);
    expect(state.clips.every((c) => c.status === "pending")).toBe(true);
    expect(s.toasts().map((x) => [x.text, x.kind, x.ttl])).toEqual([
      ['skipped.metadata-sidecar{"n":6}', "warn", 4000],
      ['skipped.probe-failed{"n":1}', "warn", 4000],
    ]);
    await eventually(() => expect(Object.keys(s.store.getState().peaks)).toHaveLength(2));
    const wave = s.runs("waveform")[0];
    expect(wave.sources.map((x: { path: string }) => x.path)).toEqual(scanResult.inventory.clips.map((c) => c.path));
  });

  it("the same folder dropped again is scanned once among the project's roots", async () => {
    const s = setup({ runs: { scan: [scanRun], waveform: [waveRun] } });
    await s.controller.importPaths(["/media/sample-shoot/CamA"]);
    await s.controller.importPaths(["/media/sample-shoot/Zoom", "/new"]);
    expect(s.runs("scan")[1]).toEqual({ roots: [...scanResult.inventory.roots, "/new"] });
  });

  it("a second import while one runs is dropped, not queued", async () => {
    const s = setup({ runs: { scan: [scanRun], waveform: [waveRun] }, lineDelayMs: 2 });
    const first = s.controller.importPaths(["/a"]);
    await s.controller.importPaths(["/b"]);
    await first;
    expect(s.runs("scan")).toHaveLength(1);
  });

  it.each([
    { why: "an error line", run: capture("scan-no-roots"), text: "errImport · NO_ROOTS" },
    { why: "a crash without a final line", run: { lines: ['{"protocol":1}'], rejectWith: "ENGINE_CRASHED: exit 11" }, text: "errImport · ENGINE_CRASHED" },
  ])("a failed scan ($why) returns to the empty window with a report offer", async ({ run, text }) => {
    const s = setup({ runs: { scan: [run] } });
    await s.controller.importPaths(["/a"]);
    expect(s.store.getState().phase).toBe("empty");
    const [toast] = s.toasts();
    expect(toast).toMatchObject({ text: `${text} reportAsk`, kind: "error", ttl: 15000 });
    expect(toast.action?.label).toEqual({ key: "reportBtn" });
  });

  it.each([
    { why: "sidecars and unreadable files", messages: [{ code: "metadata-sidecar", count: 7 }, { code: "probe-failed", count: 2 }], found: 'skipped.metadata-sidecar{"n":7} and skipped.probe-failed{"n":2}' },
    { why: "nothing at all", messages: [], found: "droppedNoFiles" },
  ])("a scan without media ($why) names the folders, what they held and the formats read, and changes nothing", async ({ messages, found }) => {
    const empty = JSON.stringify({ result: true, reportPath: "/r", inventory: { ...scanResult.inventory, files: 0, messages } });
    const s = setup({ runs: { scan: [{ lines: [empty] }] } });
    await s.controller.importPaths(["/media/card/DCIM", "C:\\Shoot\\Day 2"]);
    expect(s.store.getState().phase).toBe("empty");
    const [toast] = s.toasts();
    expect(toast.kind).toBe("warn");
    const values = JSON.parse(toast.text.replace(/^droppedNothingIn/, ""));
    expect(values.folders).toBe("DCIM and Day 2");
    expect(values.found).toBe(found);
    expect(values.formats.split(" ")).toEqual(expect.arrayContaining(["MOV", "MP4", "MXF", "WAV", "BRAW"]));
  });

  it("a skip code without a text of its own is told as unreadable files", async () => {
    const final = { ...finalOf("scan"), inventory: { ...scanResult.inventory, messages: [{ code: "empty-media", count: 2 }] } };
    const s = setup({ runs: { scan: [{ lines: [JSON.stringify(final)] }], waveform: [waveRun] } });
    await s.controller.importPaths(["/a"]);
    expect(s.toasts().map((x) => x.text)).toEqual(['skipped.probe-failed{"n":2}']);
  });

  it("adding media to a synced project lays it out pending again and removes earlier removals by path", async () => {
    const s = setup({ runs: { scan: [scanRun], sync: [syncRun], waveform: [waveRun] } });
    await s.controller.importPaths(["/media/sample-shoot"]);
    await s.controller.sync();
    const removedClip = s.store.getState().clips[0];
    s.controller.remove([removedClip.id]);
    await s.controller.importPaths(["/more"]);
    const state = s.store.getState();
    expect(state.phase).toBe("ready");
    expect(state.timeline).toBeNull();
    const again = state.clips.filter((c) => state.removed.includes(c.id));
    expect(again.map((c) => c.path)).toEqual([removedClip.path]);
    expect(state.batches).toEqual([1]);
  });

  it("a failed import into a synced project brings the project back", async () => {
    const s = setup({ runs: { scan: [scanRun, capture("scan-no-roots")], sync: [syncRun], waveform: [waveRun] } });
    await s.controller.importPaths(["/media/sample-shoot"]);
    await s.controller.sync();
    const synced = s.store.getState();
    await s.controller.importPaths(["/more"]);
    expect(s.store.getState()).toMatchObject({ phase: "synced", timeline: synced.timeline, clips: synced.clips });
  });
});

describe("syncing", () => {
  async function ready(config: FakeHostConfig, stored: Record<string, string> = {}) {
    const s = setup({ ...config, runs: { scan: [scanRun], waveform: [waveRun], ...config.runs } }, stored);
    await s.controller.importPaths(["/media/sample-shoot"]);
    s.store.dispatch({ type: "untoast", id: 1 });
    s.store.dispatch({ type: "untoast", id: 2 });
    return s;
  }

  it("a sync shows its progress, lands the model and tells how many synced", async () => {
    const s = await ready({ runs: { sync: [syncRun] } });
    const progress: number[] = [];
    s.store.subscribe((st) => st.stage && progress.push(st.stage.progress));
    s.controller.remove([s.store.getState().clips[1].id]);
    await s.controller.sync();
    const state = s.store.getState();
    expect(s.runs("sync")[0]).toEqual({
      reportPath: state.reportPath,
      removedSourcePaths: [scanResult.inventory.clips[1].path],
      clipOrder: "video",
    });
    expect(state).toMatchObject({ phase: "synced", landing: true, syncMs: engineMs, removed: [] });
    expect(state.clips).toEqual(syncTimeline.clips);
    expect(progress.every((p, i) => i === 0 || p >= progress[i - 1])).toBe(true);
    expect(progress[progress.length - 1]).toBe(1);
    expect(s.toasts().at(-1)?.text).toBe(`syncDone${JSON.stringify({ locked: 11, tail: 1, time: sayAll(t, durationSaid(engineMs)) })}`);
    expect(s.chime).toHaveBeenCalledOnce();
    s.fire(900);
    expect(s.store.getState().landing).toBe(false);
  });

  it("all synced says so, overlaps warn, and the chime stays off when the sound is off", async () => {
    const run = syncWith({
      stats: { ...syncTimeline.stats, tail: 0 },
      overlaps: [
        { deviceLabel: "CamB", deviceKey: "k1" },
        { deviceLabel: null, deviceKey: "k2" },
      ],
    });
    const s = await ready({ runs: { sync: [run] } }, { "corvanite.sound": "off" });
    await s.controller.sync();
    expect(s.toasts().map((x) => [x.text, x.kind ?? "info"])).toEqual([
      ['syncOverlap{"device":"CamB"}', "warn"],
      ['syncOverlap{"device":""}', "warn"],
      [`syncDoneAll${JSON.stringify({ locked: 11, time: sayAll(t, durationSaid(engineMs)) })}`, "info"],
    ]);
    expect(s.chime).not.toHaveBeenCalled();
  });

  it("one device alone is not synced: no job runs and the user is told to add the other cameras or recorders", async () => {
    const final = JSON.parse(scanRun.lines.at(-1)!);
    const cam = final.inventory.devices.find((d: { kind: string }) => d.kind === "video");
    final.inventory = { ...final.inventory, devices: [cam], clips: final.inventory.clips.filter((c: { deviceId: string }) => c.deviceId === cam.id), cameras: 1, recorders: 0 };
    final.inventory.files = final.inventory.clips.length;
    const s = await ready({ runs: { scan: [{ lines: [...scanRun.lines.slice(0, -1), JSON.stringify(final)] }], sync: [syncRun] } });
    expect(syncActionState(s.store.getState())).toBe("unavailable");
    await s.controller.sync();
    expect(s.runs("sync")).toHaveLength(0);
    expect(s.toasts().at(-1)).toMatchObject({ text: "results.oneDevice", kind: "warn" });
    expect(s.toasts().some((x) => x.action)).toBe(false);
  });

  it("a sync that shares no sound fails with its text; the report carries no file names", async () => {
    const lines = capture("sync-no-shared").lines.slice(0, -1);
    lines.push(JSON.stringify({ error: "planning failed", code: "NO_VERIFIED_SYNC_GROUP", files: ["C0004.MP4", "TASCAM_0001.WAV"] }));
    const s = await ready({ runs: { sync: [{ lines }] } });
    await s.controller.sync();
    expect(s.store.getState().phase).toBe("failed");
    const toast = s.toasts().at(-1)!;
    expect(toast.text).toBe('syncErr.noShared syncErr.files{"files":"C0004.MP4, TASCAM_0001.WAV"} reportAsk');
    toast.action!.run();
    await eventually(() => expect(s.reports).toHaveLength(1));
    expect(s.reports[0][0]).toBe("sync");
    expect(s.reports[0][1]).not.toMatch(/C0004|TASCAM/);
    expect(JSON.parse(s.reports[0][1])).toEqual({ error: "planning failed", code: "NO_VERIFIED_SYNC_GROUP" });
    await eventually(() => expect(s.toasts().at(-1)?.text).toBe("reportSent"));
  });

  it("a failed re-sync of a synced project keeps the previous timeline", async () => {
    const s = await ready({ runs: { sync: [syncRun, { lines: ['{"error":"boom","code":"XML_BAD_RATE"}'] }] } });
    await s.controller.sync();
    const synced = s.store.getState();
    await s.controller.sync();
    expect(s.store.getState()).toMatchObject({ phase: "synced", timeline: synced.timeline, tracks: synced.tracks });
    expect(s.toasts().at(-1)?.text).toBe("syncFailed. syncErr.retry · XML_BAD_RATE reportAsk");
  });

  it("cancelling a re-sync brings back the previous timeline and says the sync stopped", async () => {
    const s = await ready({ runs: { sync: [syncRun] }, lineDelayMs: 2 });
    await s.controller.sync();
    const synced = s.store.getState();
    const toastCount = s.toasts().length;
    const again = s.controller.sync();
    await eventually(() => expect(s.store.getState().phase).toBe("syncing"));
    await eventually(() => expect(s.store.getState().stage?.stage).not.toBe("starting"));
    s.controller.cancelSync();
    await again;
    expect(s.store.getState()).toMatchObject({ phase: "synced", timeline: synced.timeline });
    expect(s.toasts().slice(toastCount).map((x) => x.text)).toEqual(["results.stopped"]);
  });

  it("the time taken is the window's own when the engine's result holds none", async () => {
    const { elapsedMs: _ms, ...final } = finalOf("sync");
    const s = await ready({ runs: { sync: [{ lines: [...syncRun.lines.slice(0, -1), JSON.stringify(final)] }] } });
    await s.controller.sync();
    const syncMs = s.store.getState().syncMs!;
    expect(syncMs).toBeGreaterThan(0);
    expect(syncMs % 1000).toBe(0); // the fake clock's steps
    expect(s.toasts().at(-1)?.text).toContain(JSON.stringify({ time: sayAll(t, durationSaid(syncMs)) }).slice(1, -1));
  });

  it("a crash without a line shows the generic text and the crash code", async () => {
    const s = await ready({ runs: { sync: [{ lines: [], rejectWith: "ENGINE_CRASHED: exit 139" }] } });
    await s.controller.sync();
    expect(s.store.getState().phase).toBe("failed");
    expect(s.toasts().at(-1)?.text).toBe("syncFailed. syncErr.retry · ENGINE_CRASHED reportAsk");
  });

  it("changing the order of takes during a sync starts another 400 ms after it succeeds", async () => {
    const s = await ready({ runs: { sync: [syncRun] }, lineDelayMs: 1 });
    const first = s.controller.sync();
    await eventually(() => expect(s.store.getState().phase).toBe("syncing"));
    s.settings.update({ clipOrder: "audio" });
    s.controller.clipOrderChanged();
    await first;
    expect(s.runs("sync")).toHaveLength(1);
    s.fire(400);
    await eventually(() => expect(s.runs("sync")).toHaveLength(2));
    expect(s.runs("sync")[1].clipOrder).toBe("audio");
  });

  it("a new order of takes re-syncs a synced project at once, and nothing else", async () => {
    const s = await ready({ runs: { sync: [syncRun] } });
    s.settings.update({ clipOrder: "name" });
    s.controller.clipOrderChanged();
    expect(s.runs("sync")).toHaveLength(0);
    await s.controller.sync();
    s.settings.update({ clipOrder: "video" });
    s.controller.clipOrderChanged();
    s.controller.clipOrderChanged();
    await eventually(() => expect(s.runs("sync")).toHaveLength(2));
    expect(s.runs("sync")[1].clipOrder).toBe("video");
  });

  it("a second sync request while one runs is a no-op", async () => {
    const s = await ready({ runs: { sync: [syncRun] }, lineDelayMs: 1 });
    const first = s.controller.sync();
    await s.controller.sync();
    await first;
    expect(s.runs("sync")).toHaveLength(1);
  });

  it("after a sync only the waveforms not fetched yet are asked for", async () => {
    const s = await ready({ runs: { sync: [syncRun] } });
    await eventually(() => expect(Object.keys(s.store.getState().peaks)).toHaveLength(2));
    await s.controller.sync();
    await eventually(() => expect(s.runs("waveform")).toHaveLength(2));
    const asked = s.runs("waveform")[1].sources.map((x: { path: string }) => x.path);
    expect(asked).toHaveLength(10);
    expect(asked).not.toContain(scanResult.inventory.clips[0].path);
  });
});

describe("the last project after a restart", () => {
  const scanOf = (inventory: object) => ({ lines: [JSON.stringify({ ...finalOf("scan"), inventory })] });
  const grown = { ...scanResult.inventory, clips: scanResult.inventory.clips.map((c, i) => (i === 0 ? { ...c, sizeBytes: 1 } : c)) };
  it.each([
    { why: "unchanged files reopen it", scan: scanRun, phase: "synced", text: "results.reopened", kind: undefined, kept: true },
    { why: "a changed file is told, not reopened", scan: scanOf(grown), phase: "empty", text: 'results.changed{"n":1}', kind: "warn", kept: false },
    { why: "gone folders are told, not reopened", scan: capture("scan-no-roots"), phase: "empty", text: "results.gone", kind: "warn", kept: false },
  ])("$why", async ({ scan, phase, text, kind, kept }) => {
    const stored: Record<string, string> = {};
    const first = setup({ runs: { scan: [scanRun], sync: [syncRun], waveform: [waveRun] } });
    const keeper = createSessionController({ ...keeperDeps(first), storage: memory(stored) });
    await keeper.importPaths(["/media/sample-shoot"]);
    await keeper.sync();
    const synced = first.store.getState();

    const next = setup({ runs: { scan: [scan], waveform: [waveRun] } });
    const again = createSessionController({ ...keeperDeps(next), storage: memory(stored) });
    await again.reopenLast();
    expect(next.runs("scan")).toEqual([{ roots: synced.inventory!.roots }]);
    const state = next.store.getState();
    expect(state.phase).toBe(phase);
    if (phase === "synced") {
      expect(state).toMatchObject({ timeline: synced.timeline, resultPath: synced.resultPath, reportPath: synced.reportPath });
    }
    expect(next.toasts().map((x) => [x.text, x.kind])).toEqual([[text, kind]]);
    expect(Boolean(stored["corvanite.lastProject"])).toBe(kept);
  });

  it("nothing kept: nothing is scanned", async () => {
    const s = setup({ runs: { scan: [scanRun] } });
    await createSessionController({ ...keeperDeps(s), storage: memory() }).reopenLast();
    expect(s.runs("scan")).toEqual([]);
  });
});

/** The deps of a second controller over a test setup's store and shell. */
function keeperDeps(s: ReturnType<typeof setup>) {
  return {
    store: s.store,
    bridge: createEngineBridge({ platform: () => platformOver(s.host) }),
    settings: s.settings,
    t,
    texts: () => ({}),
    sendReport: async () => "sent" as ReportOutcome,
    schedule: () => {},
  };
}

describe("removal and undo", () => {
  it("a removal toast's undo restores its own batch even after later removals", async () => {
    const s = setup({ runs: { scan: [scanRun], waveform: [waveRun] } });
    await s.controller.importPaths(["/media/sample-shoot"]);
    const [a, b, c] = s.store.getState().clips;
    s.controller.remove([a.id]);
    expect(s.toasts().at(-1)?.text).toBe(`removed{"name":"${a.name}"}`);
    const undoA = s.toasts().at(-1)!.action!;
    s.controller.remove([b.id, c.id]);
    expect(s.toasts().at(-1)?.text).toBe('removedN{"n":2}');
    undoA.run();
    expect(s.store.getState().removed).toEqual([b.id, c.id]);
    s.controller.undo();
    expect(s.store.getState().removed).toEqual([]);
    expect(s.toasts().at(-1)).toMatchObject({ text: 'restoredN{"n":2}', ttl: 2500 });
  });

  it("undo while a sync runs is refused, so no removed file goes missing from the plan", async () => {
    const s = setup({ runs: { scan: [scanRun], sync: [syncRun], waveform: [waveRun] }, lineDelayMs: 1 });
    await s.controller.importPaths(["/media/sample-shoot"]);
    const removed = s.store.getState().clips[0];
    s.controller.remove([removed.id]);
    const undoToast = s.toasts().at(-1)!.action!;
    const running = s.controller.sync();
    await eventually(() => expect(s.store.getState().phase).toBe("syncing"));
    s.controller.undo();
    undoToast.run();
    expect(s.store.getState().removed).toEqual([removed.id]);
    await running;
    expect(s.runs("sync")[0].removedSourcePaths).toEqual([removed.path]);
  });
});

describe("toasts and reports", () => {
  it("a toast leaves after its time, 5.2 s by default", () => {
    const s = setup({ runs: {} });
    s.controller.toast("hello");
    expect(s.timers.map((x) => x.ms)).toEqual([5200]);
    s.fire(5200);
    expect(s.toasts()).toEqual([]);
  });

  it.each([
    ["copied", "reportCopied", undefined],
    ["failed", "reportFailed", "warn"],
  ] as const)("a report that was %s says so", async (outcome, text, kind) => {
    const s = setup({ runs: {} });
    s.setOutcome(outcome);
    s.controller.fail("errExport", "export premiere", new Error("disk gone"));
    s.toasts()[0].action!.run();
    await eventually(() => expect(s.toasts().at(-1)?.text).toBe(text));
    expect(s.toasts().at(-1)?.kind).toBe(kind);
    expect(s.reports).toEqual([["export premiere", "disk gone"]]);
  });

  it("a waveform run that fails leaves the peaks alone", async () => {
    const s = setup({ runs: { waveform: [{ lines: [], rejectWith: "ENGINE_CRASHED: exit 1" }] } });
    await s.controller.fetchPeaks(["/a.MOV"]);
    expect(s.store.getState().peaks).toEqual({});
    await s.controller.fetchPeaks([]);
    expect(s.runs("waveform")).toHaveLength(1);
  });
});
