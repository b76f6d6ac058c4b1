// Carries out what the user asks of the engine: adding media (scan), syncing,
// fetching waveforms and exporting, each as an engine job through the bridge.
// Turns the lines into session actions, maps failures to texts and toasts,
// and owns removal and undo. Every step reads the store's latest state.

import type { EngineBridge, RunHandle } from "../bridge/engine-bridge";
import { LineCollector } from "../bridge/line-collector";
import { isExportResult, isPeaksLine, isScanResult, isSyncResult, type EngineLine } from "../bridge/engine-lines";
import type { SettingsStore } from "../settings/settings-store";
import type { SessionState, ToastOptions } from "../store/session-state";
import type { SessionStore } from "../store/store";
import { importErrorSaid, syncErrorSaid, withoutFiles, type TextLookup } from "./error-text";
import { lonePick } from "../store/results";
import { byteSizeText } from "../i18n/format";
import { exportTo as runExportFlow, type ExportRequest } from "./export-flow";
import { pendingLayout, scanRoots, syncJob, waveformJob } from "./jobs";
import { fileNameOf, MEDIA_FORMATS } from "./export-paths";
import type { InventorySummary } from "../store/model";
import { durationSaid, sayAll, type Said, type SaidPart, type Sayers } from "../i18n/said";
import { changedFiles, PROJECT_KEY, projectText, readProject } from "./project-memory";
import { timeLeftSec, type ProgressSample } from "./time-left";
import type { SafeStorage } from "../platform/safe-storage";
import { initialSessionState } from "../store/session-state";

export type ReportOutcome = "sent" | "copied" | "failed";

export interface ControllerDeps {
  store: SessionStore;
  bridge: EngineBridge;
  settings: SettingsStore;
  t: TextLookup;
  /** The current language's table, to tell which codes have a text of their own. */
  texts: () => Record<string, unknown>;
  /** Sends a problem report (context, detail); the outcome names what happened. */
  sendReport: (context: string, detail: string) => Promise<ReportOutcome>;
  playChime?: () => void;
  /** Joins a few names into one list in the window's language; the page's own by default. */
  listJoin?: (items: string[]) => string;
  /** Whether the window reads right to left; the page's own by default. */
  rtl?: () => boolean;
  schedule?: (run: () => void, ms: number) => void;
  now?: () => number;
  /** Where the last synced project is kept across restarts; none keeps nothing. */
  storage?: SafeStorage;
}

export interface SessionController {
  importPaths(paths: string[]): Promise<void>;
  sync(): Promise<void>;
  cancelSync(): void;
  /** Shows the last synced project again when its files are unchanged; says so when they are not. */
  reopenLast(): Promise<void>;
  remove(ids: string[]): void;
  undo(): void;
  /** Removes again what the last undo brought back. */
  redo(): void;
  toast(message: string | Said | SaidPart[], options?: ToastOptions): void;
  fail(message: string | SaidPart[], context: string, detail: unknown): void;
  fetchPeaks(paths: string[]): Promise<void>;
  /** Exports for an editor: output path, the export job, its measures, the hand-off. */
  exportTo(target: string, request: ExportRequest): Promise<void>;
  /** The clip order setting changed (or an export that held it back ended). */
  clipOrderChanged(): void;
}

const DEFAULT_TTL = 5200;

function detailText(detail: unknown): string {
  if (typeof detail === "string") return detail;
  if (detail instanceof Error) return detail.message;
  try {
    return JSON.stringify(detail) ?? String(detail);
  } catch {
    return String(detail);
  }
}

const distinct = (paths: string[]) => [...new Set(paths)];

const isTextTable = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null;

interface PageRoot {
  documentElement?: { lang?: string; dir?: string };
}
const pageRoot = () => (globalThis as { document?: PageRoot }).document?.documentElement;

/** "a, b, and c" in the language the page is shown in. */
function pageListJoin(items: string[]): string {
  try {
    return new Intl.ListFormat(pageRoot()?.lang || undefined, { type: "conjunction" }).format(items);
  } catch {
    return items.join(", ");
  }
}

const pageIsRtl = () => pageRoot()?.dir === "rtl";

export function createSessionController(deps: ControllerDeps): SessionController {
  const { store, bridge, settings, t } = deps;
  const schedule = deps.schedule ?? ((run, ms) => void setTimeout(run, ms));
  const now = deps.now ?? Date.now;
  const chime = deps.playChime ?? (() => {});
  const state = () => store.getState();

  let toastCounter = 0;
  let importing = false;
  let syncing = false;
  let currentSync: RunHandle | null = null;
  let seenClipOrder = settings.read().clipOrder;

  // Lists and sizes in the page's language, for the words a toast has when made.
  const sayers: Sayers = {
    join: (items) => (deps.listJoin ?? pageListJoin)(items),
    size: (bytes) => byteSizeText(bytes, pageRoot()?.lang || "en"),
    rtl: () => (deps.rtl ?? pageIsRtl)(),
  };

  /** A toast of words, or of what was said (then shown in the language of the moment). */
  const toast = (message: string | Said | SaidPart[], options: ToastOptions = {}) => {
    toastCounter += 1;
    const id = toastCounter;
    const { until, ...shown } = options;
    const said = typeof message === "string" ? undefined : Array.isArray(message) ? message : [message];
    const text = said ? sayAll(t, said, sayers) : (message as string);
    store.dispatch({ type: "toast", toast: { id, text, ...(said ? { said } : {}), ...shown } });
    const expire = () => schedule(() => store.dispatch({ type: "untoast", id }), options.ttl ?? DEFAULT_TTL);
    if (until) void until.then(expire, expire);
    else expire();
  };

  /** Sends a problem report, then says whether it was sent, copied, or neither. */
  const report = (context: string, detail: string) => {
    const tell = (outcome: ReportOutcome) => {
      if (outcome === "sent") toast({ key: "reportSent" }, { ttl: 8000 });
      else if (outcome === "copied") toast({ key: "reportCopied" }, { ttl: 8000 });
      else toast({ key: "reportFailed" }, { kind: "warn", ttl: 8000 });
    };
    void deps.sendReport(context, detail).then(tell, () => tell("failed"));
  };

  const fail = (message: string | SaidPart[], context: string, detail: unknown) => {
    const detailed = detailText(detail);
    toast([...(typeof message === "string" ? [message] : message), " ", { key: "reportAsk" }], {
      kind: "error",
      ttl: 15_000,
      action: { label: { key: "reportBtn" }, run: () => report(context, detailed) },
    });
  };

  const returnTo = (snapshot: SessionState) => {
    if (snapshot.phase !== "empty" && snapshot.phase !== "importing") {
      store.dispatch({ type: "restore", state: snapshot });
    } else {
      store.dispatch({ type: "close" });
    }
  };

  /** Runs a job to its end; resolves with the collector, rejects with the shell's text. */
  const runJob = (command: string, job: Record<string, unknown>, collector: LineCollector, receiver = collector.onLine) => {
    const handle = bridge.run(command, job, receiver);
    return { handle, done: handle.promise.then(() => collector) };
  };

  const fetchPeaks = async (paths: string[]) => {
    if (paths.length === 0) return;
    const collector = new LineCollector();
    const receiver = (line: EngineLine) => {
      if (line.partial === "peaks") {
        if (isPeaksLine(line)) store.dispatch({ type: "peaks", peaks: line.peaks });
        return;
      }
      collector.onLine(line);
    };
    try {
      await runJob("waveform", waveformJob(state(), paths), collector, receiver).done;
    } catch {
      return; // lanes show flat lines
    }
    const result = collector.result;
    if (isPeaksLine(result)) store.dispatch({ type: "peaks", peaks: result.peaks });
  };

  /** Each skip reason of a scan with its count ("7 still images skipped"). */
  const skipSaid = (inventory: InventorySummary): Said[] =>
    (inventory.messages ?? []).map((message) => {
      const own = deps.texts().skipped;
      const key = isTextTable(own) && typeof own[message.code] === "string" ? `skipped.${message.code}` : "skipped.probe-failed";
      return { key, values: { n: message.count } };
    });
  /** A drop with no media: which folders, what was found in them, and what the app reads. */
  const emptyDropSaid = (inventory: InventorySummary, paths: string[]): Said => {
    const folders = (paths.length > 0 ? paths : inventory.roots ?? []).map(fileNameOf);
    const found = skipSaid(inventory);
    return {
      key: "droppedNothingIn",
      values: {
        folders: { list: folders },
        found: found.length > 0 ? { list: found } : { key: "droppedNoFiles" },
        formats: MEDIA_FORMATS.join(" "),
      },
    };
  };

  const importPaths = async (paths: string[]) => {
    const before = state();
    if (importing || paths.length === 0 || before.exportBusy) return;
    if (before.phase === "importing" || before.phase === "syncing") return;
    importing = true;
    try {
      const snapshot = before;
      store.dispatch({ type: "importing" });
      const collector = new LineCollector();
      try {
        await runJob("scan", { roots: scanRoots(snapshot.inventory, paths) }, collector).done;
      } catch (reason) {
        returnTo(snapshot);
        const line = collector.error;
        fail(importErrorSaid(t, line?.code, reason), "import", line ?? reason);
        return;
      }
      const result = collector.result;
      if (collector.error || !isScanResult(result)) {
        returnTo(snapshot);
        const line = collector.error;
        if (line) fail(importErrorSaid(t, line.code, line.error), "import", line);
        else toast({ key: "droppedNothing" }, { kind: "warn" });
        return;
      }
      const inventory = result.inventory;
      if (!(inventory.files > 0)) {
        returnTo(snapshot);
        toast(emptyDropSaid(inventory, paths), { kind: "warn", ttl: 15_000 });
        return;
      }
      const layout = pendingLayout(inventory);
      store.dispatch({
        type: "inventory",
        inventory,
        reportPath: result.reportPath,
        clips: layout.clips,
        tracks: layout.tracks,
      });
      for (const said of skipSaid(inventory)) toast(said, { kind: "warn", ttl: 4000 });
      void fetchPeaks(distinct(layout.clips.map((c) => c.path)));
    } finally {
      importing = false;
    }
  };

  const syncFailure = (remembered: SessionState, code: unknown, message: unknown, files: unknown, detail: unknown) => {
    if (remembered.phase === "synced") store.dispatch({ type: "restore", state: remembered });
    else store.dispatch({ type: "syncFailed" });
    fail(syncErrorSaid(t, code, message, files), "sync", detail);
  };

  const sync = async () => {
    const before = state();
    if (syncing || !before.reportPath || before.exportBusy) return;
    // A lone file or device has nothing to be synced against: the next step is
    // adding the other cameras or recorders, not a sync that fails.
    const lone = lonePick(before);
    if (lone) {
      toast({ key: `results.${lone}` }, { kind: "warn", ttl: 15_000 });
      return;
    }
    syncing = true;
    try {
      const remembered = before;
      const order = settings.read().clipOrder;
      store.dispatch({ type: "syncStart" });
      const started = now();
      let first: ProgressSample | null = null;
      const collector = new LineCollector((line) => {
        const at: ProgressSample = { atMs: now(), progress: Math.max(state().stage?.progress ?? 0, Number(line.progress) || 0) };
        first ??= at;
        const left = timeLeftSec(first, at);
        store.dispatch({ type: "stage", stage: left === null ? line : { ...line, leftSec: left } });
      });
      const run = runJob("sync", syncJob(state(), order), collector);
      currentSync = run.handle;
      void bridge.setCloseQuestion({
        title: t("results.closeTitle"),
        body: t("results.closeBody"),
        yes: t("results.closeYes"),
        no: t("results.closeNo"),
      });
      try {
        await run.done;
      } catch (reason) {
        currentSync = null;
        const text = String(reason);
        if (text.includes("CANCELLED")) {
          store.dispatch({ type: "restore", state: remembered });
          toast({ key: "results.stopped" });
          return;
        }
        const line = collector.error;
        syncFailure(remembered, line?.code, text, line?.files, line ? withoutFiles(line) : text);
        return;
      }
      currentSync = null;
      const result = collector.result;
      const line = collector.error;
      if (line || !isSyncResult(result)) {
        syncFailure(remembered, line?.code, line?.error, line?.files, line ? withoutFiles(line) : "no result");
        return;
      }
      // The engine's own time: the window's clock runs late when the page is busy.
      const elapsed = result.elapsedMs !== undefined && result.elapsedMs >= 0 ? result.elapsedMs : now() - started;
      const timeline = result.timeline;
      store.dispatch({
        type: "synced",
        timeline,
        resultPath: result.resultPath,
        syncMs: elapsed,
      });
      schedule(() => store.dispatch({ type: "landed" }), 900);
      keepProject();
      if (settings.read().soundOn) chime();
      if (settings.read().clipOrder !== order) {
        seenClipOrder = settings.read().clipOrder;
        schedule(() => void sync(), 400);
      }
      const peaks = state().peaks;
      void fetchPeaks(distinct(timeline.clips.map((c) => c.path)).filter((p) => !(p in peaks)));
      for (const overlap of timeline.overlaps ?? []) {
        toast({ key: "syncOverlap", values: { device: overlap.deviceLabel ?? "" } }, { kind: "warn", ttl: 12_000 });
      }
      const stats = timeline.stats;
      const locked = (stats?.locked ?? 0) + (stats?.review ?? 0);
      const time = durationSaid(elapsed);
      toast(
        (stats?.tail ?? 0) === 0
          ? { key: "syncDoneAll", values: { locked, time } }
          : { key: "syncDone", values: { locked, tail: stats.tail, time } },
      );
    } finally {
      syncing = false;
      void bridge.setCloseQuestion(null);
    }
  };

  const keepProject = () => {
    const text = projectText(state());
    if (text) deps.storage?.set(PROJECT_KEY, text);
  };

  const forgetProject = () => deps.storage?.set(PROJECT_KEY, "");

  const reopenLast = async () => {
    const saved = readProject(deps.storage?.get(PROJECT_KEY));
    if (!saved || state().phase !== "empty") return;
    const kept = saved.state.inventory!;
    const collector = new LineCollector();
    try {
      await runJob("scan", { roots: kept.roots }, collector).done;
    } catch {
      // a folder that is gone fails the scan
    }
    const scanned = collector.result;
    const fresh = isScanResult(scanned) ? scanned.inventory : null;
    if (!fresh || collector.error || !(fresh.files > 0)) {
      forgetProject();
      toast({ key: "results.gone" }, { kind: "warn", ttl: 12_000 });
      return;
    }
    const changed = changedFiles(kept, fresh);
    if (changed > 0) {
      forgetProject();
      toast({ key: "results.changed", values: { n: changed } }, { kind: "warn", ttl: 12_000 });
      return;
    }
    if (state().phase !== "empty") return;
    store.dispatch({ type: "restoreProject", state: { ...initialSessionState, ...saved.state, phase: "synced" } });
    toast({ key: "results.reopened" });
    void fetchPeaks(distinct(saved.state.clips.map((c) => c.path)));
  };

  const remove = (ids: string[]) => {
    if (ids.length === 0) return;
    store.dispatch({ type: "remove", ids });
    const said: Said =
      ids.length === 1
        ? { key: "removed", values: { name: state().clips.find((c) => c.id === ids[0])?.name ?? "" } }
        : { key: "removedN", values: { n: ids.length } };
    toast(said, { action: { label: { key: "undo" }, run: () => store.dispatch({ type: "undoIds", ids }) } });
  };

  const undo = () => {
    const current = state();
    // While a sync runs the removed files are out of its job: nothing comes back.
    if (current.removed.length === 0 || current.phase === "syncing") return;
    const size = current.batches.length > 0 ? current.batches[current.batches.length - 1] : 1;
    const lastId = current.removed[current.removed.length - 1];
    store.dispatch({ type: "undo" });
    const said: Said =
      size > 1
        ? { key: "restoredN", values: { n: size } }
        : { key: "undone", values: { name: current.clips.find((c) => c.id === lastId)?.name ?? "" } };
    toast(said, { ttl: 2500 });
  };

  const redo = () => {
    const current = state();
    const undone = current.undone ?? [];
    if (undone.length === 0 || current.phase === "syncing") return;
    const ids = undone[undone.length - 1];
    store.dispatch({ type: "redo" });
    if (store.getState() === current) return;
    const said: Said =
      ids.length === 1 ? { key: "removed", values: { name: current.clips.find((c) => c.id === ids[0])?.name ?? "" } } : { key: "removedN", values: { n: ids.length } };
    toast(said, { ttl: 2500 });
  };

  const runExport = async (job: Record<string, unknown>) => {
    const collector = new LineCollector((line) =>
      store.dispatch({ type: "exportProgress", pct: line.progress }),
    );
    try {
      await runJob("export", job, collector).done;
    } catch (reason) {
      // The engine's error line names the failure better than the shell's text.
      if (!collector.error) throw reason;
    }
    const result = collector.result;
    return { result: isExportResult(result) ? result : null, error: collector.error };
  };

  const exportTo = async (target: string, request: ExportRequest) => {
    const listJoin = deps.listJoin ?? pageListJoin;
    const rtl = deps.rtl ?? pageIsRtl;
    try {
      await runExportFlow({ store, bridge, settings, t, toast, fail, report, runExport, listJoin, rtl }, target, request);
    } finally {
      // A change of the order of takes waits for the export to end.
      clipOrderChanged();
    }
  };

  const clipOrderChanged = () => {
    const order = settings.read().clipOrder;
    if (order === seenClipOrder || state().exportBusy) return;
    seenClipOrder = order;
    if (state().phase === "synced") void sync();
  };

  return {
    importPaths,
    sync,
    cancelSync: () => currentSync?.cancel(),
    reopenLast,
    remove,
    undo,
    redo,
    toast,
    fail,
    fetchPeaks,
    exportTo,
    clipOrderChanged,
  };
}
