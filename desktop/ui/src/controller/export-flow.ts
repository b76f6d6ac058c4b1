// The export flow behind the export menu: choose the output path, check
// whether the editor is already open, run the export job with the user's edits
// and settings, report what the engine measured, and hand the file over.

import type { EngineBridge } from "../bridge/engine-bridge";
import type { EngineLine, ExportResultLine, SyncCheck, Verified } from "../bridge/engine-lines";
import type { SettingsStore } from "../settings/settings-store";
import type { ToastOptions } from "../store/session-state";
import type { SessionStore } from "../store/store";
import { withoutFiles, type TextLookup } from "./error-text";
import { exportErrorText, type ListJoin } from "./export-error";
import { localProjectName } from "../i18n/project-name";
import { FSI, PDI } from "../i18n/format";
import { sayAll, type Said, type SaidPart } from "../i18n/said";
import { EXPORT_TARGETS, fileNameOf, folderOf, joinExportPath, projectFileStem, saveDialogPath, soundFoldersOf } from "./export-paths";
import { exportOptions, exportTexts } from "./jobs";
import { visibleClips } from "../store/selectors";
import type { SessionState } from "../store/session-state";

export interface ExportRequest {
  matchingTimecode: boolean;
  includeUnmatched: boolean;
  mode: "send" | "save";
}

export interface ExportFlowDeps {
  store: SessionStore;
  bridge: EngineBridge;
  settings: SettingsStore;
  t: TextLookup;
  /** Toasts are said (keys and values), so they show in the language of the moment. */
  toast: (message: Said | SaidPart[], options?: ToastOptions) => void;
  fail: (message: SaidPart[], context: string, detail: unknown) => void;
  /** Sends a problem report and tells the user how it went. */
  report: (context: string, detail: string) => void;
  runExport: (job: Record<string, unknown>) => Promise<{ result: ExportResultLine | null; error: EngineLine | null }>;
  listJoin: ListJoin;
  rtl: () => boolean;
}

/** Runs the flow; resolves when it ended (whatever the outcome). */
export async function exportTo(deps: ExportFlowDeps, target: string, request: ExportRequest): Promise<void> {
  const { store, bridge, settings, t, toast, fail } = deps;
  const spec = EXPORT_TARGETS[target];
  const start = store.getState();
  // Said in the window's language, not the engine's ("5 folders", not "5 תיקיות").
  const projectName = localProjectName(start.inventory, (n) => t("folders", { n }));
  if (!spec || !start.reportPath || !start.resultPath || start.exportBusy || start.phase !== "synced") return;

  let outPath: string;
  if (request.mode === "send") {
    if (!spec.sendName) return;
    let folder = settings.read().exportDir;
    if (!folder) {
      const picked = await bridge.pickFolder(t("exportFolderPick"));
      if (!picked) return;
      folder = picked;
      settings.update({ exportDir: folder });
      toast({ key: "exportFolderSaved", values: { folder } }, { ttl: 9000 });
    }
    outPath = joinExportPath(folder, spec.sendName(projectFileStem(projectName)));
  } else {
    // Opens where the last export was saved (else the kept export folder), named after the project.
    const name = spec.saveName(projectFileStem(projectName));
    const kept = settings.read();
    const picked = await bridge.pickSavePath(saveDialogPath(kept.lastSaveDir || kept.exportDir, name), t("saveDialog", { editor: t(spec.menuName) }));
    if (!picked) return;
    outPath = picked;
  }

  if (request.mode === "send" && target === "premiere" && (await bridge.editorRunning("premiere"))) {
    const go = await bridge.ask(t("premiereOpenTitle"), t("premiereOpenBody"), t("premiereAddToOpen"), t("premiereNotNow"));
    if (!go) return;
  }

  // Another export may have begun while a dialog was open.
  if (store.getState().exportBusy) return;
  const s = settings.read();
  const job = {
    reportPath: start.reportPath,
    resultPath: start.resultPath,
    target,
    outPath,
    options: exportOptions(store.getState(), {
      matchingTimecode: request.matchingTimecode,
      includeUnmatched: request.includeUnmatched,
      closeGaps: s.closeGaps,
      clipColors: s.clipColors,
    }, projectName, exportTexts(t)),
  };
  store.dispatch({ type: "exportBusy", busy: true });
  let outcome: { result: ExportResultLine | null; error: EngineLine | null };
  try {
    outcome = await deps.runExport(job);
  } catch (reason) {
    store.dispatch({ type: "exportBusy", busy: false });
    fail([{ key: "errExport" }], `export ${target}`, reason);
    return;
  }
  store.dispatch({ type: "exportBusy", busy: false });
  const result = outcome.result;
  if (outcome.error || !result) {
    const known = exportErrorText(t, outcome.error, outPath, deps.listJoin, deps.rtl());
    // The report carries no file names.
    const detail = outcome.error ? withoutFiles(outcome.error) : "no result";
    if (!known) fail([{ key: "errExport" }], `export ${target}`, detail);
    else if (known.report) fail(known.said, `export ${target}`, detail);
    else toast(known.said, { kind: "error", ttl: 15_000 });
    return;
  }

  if (request.mode === "save") settings.update({ lastSaveDir: folderOf(outPath) });
  const file = fileNameOf(outPath);
  // With no file manager to show it, the user is told where the file is.
  const reveal = {
    label: "↗",
    run: () =>
      void bridge.openPath(outPath).catch(() => toast({ key: "exportPlain.revealFailed", values: { folder: isolated(folderOf(outPath)) } }, { kind: "warn", ttl: 15_000 })),
  };
  const verified = result.verified ?? null;
  const media = mediaFigures(start, request.includeUnmatched, verified);
  reportMeasures(deps, target, result, verified, media);
  const where = await whereSaid(deps, outPath);
  const figures = syncCheckSaid(result.syncCheck);

  if (request.mode === "send") {
    try {
      await bridge.sendToEditor(target, outPath);
    } catch (reason) {
      const text = String(reason);
      if (text.includes("NOT_FOUND")) toast([{ key: "premiereMissing" }, ". ", { key: "exportPlain.savedFile", values: { file: isolated(file) } }, " ", ...where], { kind: "error", ttl: 15_000, action: reveal, figures });
      else fail([{ key: "errSend", values: { editor: { key: spec.shortName } } }], `send ${target}`, text);
      return;
    }
    toast({ key: "sent", values: { editor: { key: spec.shortName }, ...media } }, { ttl: 7000, figures });
    return;
  }
  if (target === "resolve") {
    // Where the file and its sound folders went stays while the dialog is open,
    // then for its usual time.
    const notice = bridge.notice(t("resolveHowTitle"), t("resolveHowBody", { file }), t("gotIt")).catch(() => {});
    toast([{ key: "resolveHowTo", values: { file } }, ". ", ...where], { ttl: 14_000, action: reveal, figures, until: notice });
    await notice;
    return;
  }
  toast([{ key: "exported", values: { file, ...media } }, ". ", ...where], { ttl: 12_000, action: reveal, figures });
}

/**
 * The media an export was checked for, counted the same for every target: the
 * project's files in the export (each once, whatever the target writes per
 * file), less those the engine found missing. A Final Cut file refers to a
 * file's picture and sound apart, so its own count of 24 is 12 files here.
 */
export function mediaFigures(state: SessionState, includeUnmatched: boolean, verified: Verified | null): { ok: number | string; total: number | string } {
  if (!verified) return { ok: "", total: "" };
  const files = new Set(visibleClips(state).filter((c) => includeUnmatched || c.status !== "tail").map((c) => c.sourceId)).size;
  if (files === 0) return { ok: verified.ok, total: verified.total };
  return { ok: Math.max(0, files - Math.max(0, verified.total - verified.ok)), total: files };
}

/**
 * Where the export went: the file's folder, and the sound folders the engine
 * wrote beside it with their size (those it did not write are left out).
 *   "Folder: /x. Sound files beside it: day_media (94 MB) and day_mic (2 MB)."
 */
/** A path kept in its own direction inside a right-to-left sentence. */
const isolated = (path: string) => FSI + path + PDI;

async function whereSaid(deps: ExportFlowDeps, outPath: string): Promise<Said[]> {
  const folders = soundFoldersOf(outPath);
  const paths = [folders.media, folders.mic];
  const sizes = await deps.bridge.folderSizes(paths);
  const sound: Said[] = paths
    .map((path, i) => ({ path, bytes: sizes[i] }))
    .filter((f): f is { path: string; bytes: number } => typeof f.bytes === "number")
    .map((f) => ({ key: "exportPlain.soundFolder", values: { folder: isolated(fileNameOf(f.path)), size: { bytes: f.bytes } } }));
  const parts: Said[] = [{ key: "exportPlain.inFolder", values: { folder: isolated(folderOf(outPath)) } }];
  if (sound.length > 0) parts.push({ key: "exportPlain.soundBeside", values: { folders: { list: sound } } });
  return parts;
}

/**
 * The sync check's figures in words, for the hand-off toast: pairs measured
 * with the worst error, pairs not measurable and pairs out of limit.
 *   {checked 14, unchecked 0, maxErrMs 0.8, bad []} -> "14 pairs checked · worst error 0.8 ms"
 * Nothing when the check failed or had nothing to measure.
 */
export function syncCheckSaid(check: SyncCheck | undefined): SaidPart[] | undefined {
  if (!check || check.error) return undefined;
  const { checked, unchecked } = check;
  if (checked === 0 && unchecked === 0) return undefined;
  const parts: Said[] = [];
  if (checked > 0) parts.push({ key: "results.checked", values: { n: checked, ms: (Math.round(check.maxErrMs * 10) / 10).toFixed(1) } });
  if (unchecked > 0) parts.push({ key: "results.unchecked", values: { n: unchecked } });
  const bad = check.bad.length;
  if (bad > 0) parts.push({ key: "results.off", values: { n: bad } });
  return parts.flatMap((part, i) => (i > 0 ? [" · ", part] : [part]));
}

export function syncCheckFigures(check: SyncCheck | undefined, t: TextLookup): string | undefined {
  const said = syncCheckSaid(check);
  return said && sayAll(t, said);
}

/** Missing media, a full disk for the mic pieces, and the sync check of the finished file. */
function reportMeasures(deps: ExportFlowDeps, target: string, result: ExportResultLine, verified: Verified | null, media: ReturnType<typeof mediaFigures>) {
  const { toast } = deps;
  if ((verified?.missing.length ?? 0) > 0) {
    toast({ key: "exportedMissing", values: { ...media, missing: Number(media.total) - Number(media.ok) } }, { kind: "warn", ttl: 8000 });
  }
  if (result.micSplit?.failed?.some((f) => f.code === "DISK_FULL")) {
    toast({ key: "syncErr.disk" }, { kind: "error", ttl: 15_000 });
  }
  const check = result.syncCheck;
  if (!check) return;
  if (!check.error && check.checked === 0 && check.unchecked > 0) {
    toast({ key: "syncCheckNone" }, { kind: "warn", ttl: 12_000 });
  }
  const bad = check.bad;
  if (bad.length > 0) {
    const names = bad.slice(0, 3).map((b) => b.camera).join(", ") + (bad.length > 3 ? "…" : "");
    const detail = JSON.stringify({ off: bad.length, checked: check.checked, maxErrMs: check.maxErrMs });
    toast({ key: "syncCheckBad", values: { n: bad.length, names } }, {
      kind: "error",
      ttl: 15_000,
      action: { label: { key: "reportBtn" }, run: () => deps.report(`sync check ${target}`, detail) },
    });
  }
}
