// The engine's lines as the window reads them: one type and one guard per
// kind. A guard checks the fields the window relies on (not every field the
// engine writes) and narrows the parsed line, so no caller casts a line.
//   {"protocol":1,"command":"scan","pid":7}            -> isProtocolLine
//   {"stage":"align","progress":0.4,...}               -> isStageLine
//   {"result":true,"reportPath":..,"inventory":{..}}   -> isScanResult
//   {"result":true,"resultPath":..,"timeline":{..}}    -> isSyncResult
//   {"result":true,"target":..,"verified":{..},..}     -> isExportResult
//   {"partial":"peaks","peaks":{..}} / {"result":true,"peaks":{..}} -> isPeaksLine
//   {"error":"..","code":"NO_ROOTS","files":[..]}       -> isErrorLine

import type { InventorySummary, TimelineModel, WaveformPeaks } from "../store/model";

/** Any line as parsed: a JSON object. */
export type EngineLine = { readonly [key: string]: unknown };

export interface ProtocolLine extends EngineLine {
  protocol: number;
  command?: string;
  pid?: number;
}

/** Progress of a scan (done/total), a sync (mapped stage, progress 0..1) or an export (progress 0..1). */
export interface StageLine extends EngineLine {
  stage: string;
  progress?: number;
  done?: number;
  total?: number;
  file?: string | null;
}

export interface ResultLine extends EngineLine {
  result: true;
}

export interface ScanResultLine extends ResultLine {
  reportPath: string;
  inventory: InventorySummary;
}

export interface SyncResultLine extends ResultLine {
  resultPath: string;
  reportPath: string;
  timeline: TimelineModel;
  /** The engine's own time for the sync. */
  elapsedMs?: number;
}

export interface Verified {
  total: number;
  ok: number;
  missing: unknown[];
}

/** The sync check of the finished file: pairs measured, not measurable and out of limit. */
export interface SyncCheck {
  error?: string;
  checked: number;
  unchecked: number;
  maxErrMs: number;
  bad: { camera: string; recorder?: string; errMs?: number }[];
}

export interface MicSplitSummary {
  pieces?: number;
  failed?: { camera: string; code: string }[];
}

export interface ExportResultLine extends ResultLine {
  target: string;
  outPath: string;
  /** The media the file refers to, checked on disk; null when there was none to check. */
  verified?: Verified | null;
  micSplit?: MicSplitSummary;
  syncCheck?: SyncCheck;
}

/** Waveform peaks by source id: a part as each file is done (`partial`), then all of them as the result. */
export interface PeaksLine extends EngineLine {
  peaks: Record<string, WaveformPeaks | null>;
}

export interface ErrorLine extends EngineLine {
  error: string;
  code: string;
  files?: string[];
}

type Guarded<T> = (value: unknown) => value is T;

const isObject = (v: unknown): v is EngineLine => typeof v === "object" && v !== null && !Array.isArray(v);
const isNumber = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);
const isString = (v: unknown): v is string => typeof v === "string";
const optional =
  <T>(guard: Guarded<T>): Guarded<T | undefined> =>
  (v): v is T | undefined =>
    v === undefined || guard(v);
const nullable =
  <T>(guard: Guarded<T>): Guarded<T | null> =>
  (v): v is T | null =>
    v === null || guard(v);
const listOf =
  <T>(guard: Guarded<T>): Guarded<T[]> =>
  (v): v is T[] =>
    Array.isArray(v) && v.every(guard);
/** An object whose named fields each pass their guard (other fields are free). */
const shaped =
  <T>(fields: { [key: string]: Guarded<unknown> }): Guarded<T> =>
  (v): v is T =>
    isObject(v) && Object.entries(fields).every(([key, guard]) => guard(v[key]));
const recordOf =
  <T>(guard: Guarded<T>): Guarded<Record<string, T>> =>
  (v): v is Record<string, T> =>
    isObject(v) && Object.values(v).every(guard);

const isTrue = (v: unknown): v is true => v === true;

const isInventory = shaped<InventorySummary>({
  roots: listOf(isString),
  files: isNumber,
  messages: listOf(shaped({ code: isString, count: isNumber })),
  devices: listOf(shaped({ id: isString, kind: isString, title: isString })),
  clips: listOf(shaped({ id: isString, path: isString, name: isString, deviceId: isString, durationSec: isNumber })),
});

const isTimeline = shaped<TimelineModel>({
  fps: isNumber,
  durationSec: isNumber,
  programmeEndSec: isNumber,
  tracks: listOf(shaped({ id: isString, kind: isString, index: isNumber, label: isString, clips: listOf(isString) })),
  clips: listOf(
    shaped({
      id: isString,
      sourceId: isString,
      name: isString,
      path: isString,
      trackId: isString,
      atSec: isNumber,
      durationSec: isNumber,
      status: isString,
    }),
  ),
  stats: shaped({ files: isNumber, locked: isNumber, review: isNumber, tail: isNumber }),
  overlaps: optional(listOf(shaped({ deviceKey: isString }))),
});

const isPeaks = shaped<WaveformPeaks>({
  max: nullable(listOf(isNumber)),
  min: nullable(listOf(isNumber)),
  rms: nullable(listOf(isNumber)),
});

const isSyncCheck = shaped<SyncCheck>({
  error: optional(isString),
  checked: isNumber,
  unchecked: isNumber,
  maxErrMs: isNumber,
  bad: listOf(shaped({ camera: isString })),
});

export const isProtocolLine = shaped<ProtocolLine>({ protocol: isNumber, command: optional(isString) });

export const isStageLine = shaped<StageLine>({
  stage: isString,
  progress: optional(isNumber),
  done: optional(isNumber),
  total: optional(isNumber),
  file: optional(nullable(isString)),
});

/** Any final result line, before its command's own guard. */
export const isResultLine = shaped<ResultLine>({ result: isTrue });

export const isScanResult = shaped<ScanResultLine>({ result: isTrue, reportPath: isString, inventory: isInventory });

export const isSyncResult = shaped<SyncResultLine>({
  result: isTrue,
  resultPath: isString,
  reportPath: isString,
  timeline: isTimeline,
  elapsedMs: optional(isNumber),
});

export const isExportResult = shaped<ExportResultLine>({
  result: isTrue,
  target: isString,
  outPath: isString,
  verified: optional(nullable(shaped({ total: isNumber, ok: isNumber, missing: Array.isArray }))),
  micSplit: optional(shaped({ failed: optional(listOf(shaped({ camera: isString, code: isString }))) })),
  syncCheck: optional(isSyncCheck),
});

export const isPeaksLine = shaped<PeaksLine>({ peaks: recordOf(nullable(isPeaks)) });

export const isErrorLine = shaped<ErrorLine>({ error: isString, code: isString, files: optional(listOf(isString)) });

/** A line's text parsed, or null when it is not a JSON object. */
export function parseEngineLine(text: unknown): EngineLine | null {
  if (typeof text !== "string") return null;
  try {
    const value: unknown = JSON.parse(text);
    return isObject(value) ? value : null;
  } catch {
    return null;
  }
}
