// Values the side panel, top bar and action orb derive from the session state.
// Pure: texts come through the caller's lookup.

import type { InventorySummary } from "../store/model";
import { engineFoldersName, projectFolderCount } from "../i18n/project-name";
import { lonePick } from "../store/results";
import { visibleClips } from "../store/selectors";
import type { SessionState } from "../store/session-state";

export type TextFn = (key: string, values?: Record<string, unknown>) => string;

/** A project is open unless the window is empty or reading its first media. */
export const projectOpen = (s: SessionState): boolean =>
  s.phase !== "empty" && !(s.phase === "importing" && !s.inventory);

/** Busy: importing, syncing, or exporting. */
export const busy = (s: SessionState): boolean => s.phase === "syncing" || s.phase === "importing" || s.exportBusy;

export type DeviceStatus = "pending" | "none" | "ok" | "partial";

export interface DeviceRow {
  id: string;
  kind: "video" | "audio";
  label: string;
  count: number;
  synced: number;
  status: DeviceStatus;
}

/**
 * The inventory's devices, video first, with the clips still in the project:
 *   no model -> pending; none left or none synced -> none; all synced -> ok; else partial.
 */
export function deviceRows(s: SessionState, t: TextFn): DeviceRow[] {
  const devices = s.inventory?.devices ?? [];
  const clips = visibleClips(s);
  const video = devices.filter((d) => d.kind === "video");
  const audio = devices.filter((d) => d.kind !== "video");
  const row = (d: (typeof devices)[number], kind: "video" | "audio", label: string): DeviceRow => {
    const mine = clips.filter((c) => c.deviceId === d.id);
    const synced = s.timeline ? mine.filter((c) => c.status === "locked" || c.status === "review").length : 0;
    let status: DeviceStatus = "pending";
    if (s.timeline) status = mine.length === 0 || synced === 0 ? "none" : synced === mine.length ? "ok" : "partial";
    return { id: d.id, kind, label, count: mine.length, synced, status };
  };
  return [
    ...video.map((d) => row(d, "video", d.title)),
    ...audio.map((d, i) => row(d, "audio", t("audioDevice", { n: i + 1 }))),
  ];
}

export interface ResultSummary {
  files: number;
  locked: number;
  review: number;
  tail: number;
}

/** Per source, the status of its first clip still in the project; null without a model. */
export function resultSummary(s: SessionState): ResultSummary | null {
  if (!s.timeline) return null;
  const seen = new Map<string, string>();
  for (const clip of visibleClips(s)) if (!seen.has(clip.sourceId)) seen.set(clip.sourceId, clip.status);
  const summary = { files: seen.size, locked: 0, review: 0, tail: 0 };
  for (const status of seen.values()) {
    if (status === "locked" || status === "review" || status === "tail") summary[status] += 1;
  }
  return summary;
}

/** The sync progress as a whole percentage. */
export const syncPercent = (s: SessionState): number => Math.round((s.stage?.progress ?? 0) * 100);

export type SyncActionState = "ready" | "running" | "unavailable";

export function syncActionState(s: SessionState): SyncActionState {
  if (s.phase === "syncing") return "running";
  // A lone file or device has nothing to be synced against: the panel says what to add.
  if (lonePick(s)) return "unavailable";
  return s.phase === "ready" || s.phase === "synced" || s.phase === "failed" ? "ready" : "unavailable";
}

/** The Sync action's label key. */
export function syncActionLabel(s: SessionState): string {
  if (s.phase === "syncing") return "stopSync";
  return s.phase === "synced" ? "resync" : "sync";
}

/** Export is offered once synced, with no export running and something synced left. */
export function exportAvailable(s: SessionState): boolean {
  return s.phase === "synced" && !s.exportBusy && visibleClips(s).some((c) => c.status !== "pending");
}

/** Folder count: the inventory's own, else its roots. */
export function folderCount(inventory: InventorySummary | null): number {
  return projectFolderCount(inventory);
}

/**
 * The top bar's project name and whether the folder count follows it: a scan
 * of several folders, which the engine names with their count, shows that
 * count once in the window's language rather than the engine's word and the
 * count again:
 *   "5 תיקיות", 5 folders  -> { name: "5 folders", folders: false }
 *   "Day 2", 1 folder      -> { name: "Day 2", folders: true }
 */
export function projectTitle(inventory: InventorySummary | null, t: TextFn, plural: (n: number) => string): { name: string; folders: boolean } {
  const n = folderCount(inventory);
  const name = inventory?.rootName || "";
  if (n > 1 && name === engineFoldersName(n)) return { name: plural(n), folders: false };
  return { name: name || t("appName"), folders: true };
}

export type OrbMode = "add" | "busy" | "reading" | "syncing" | "exporting" | "export" | "ready";

export interface OrbFace {
  mode: OrbMode;
  pct: number;
  disabled: boolean;
}

/** What the action orb offers now. */
export function orbFace(s: SessionState): OrbFace {
  if (!projectOpen(s)) {
    const importing = s.phase === "importing";
    return { mode: importing ? "busy" : "add", pct: 0, disabled: importing };
  }
  if (s.phase === "importing") return { mode: "reading", pct: 0, disabled: true };
  if (s.phase === "syncing") return { mode: "syncing", pct: syncPercent(s), disabled: false };
  if (s.exportBusy) return { mode: "exporting", pct: Math.round(s.exportPct * 100), disabled: true };
  if (s.phase === "synced") return { mode: "export", pct: 0, disabled: !exportAvailable(s) };
  return { mode: "ready", pct: 0, disabled: syncActionState(s) !== "ready" };
}

/** The orb is wanted in every mode but "add" and "busy". */
export const orbWanted = (mode: OrbMode): boolean => mode !== "add" && mode !== "busy";
