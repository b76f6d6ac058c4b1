// Texts for failed imports and syncs, chosen from the engine's error code or
// message. Pure: the texts come from the caller's lookup.

import { sayAll, type SaidPart } from "../i18n/said";

export type TextLookup = (key: string, values?: Record<string, unknown>) => string;

/** The first upper-case code word with an underscore ("NO_ROOTS", "ENGINE_NO_RESULT"), or null. */
export function codeToken(text: unknown): string | null {
  if (typeof text !== "string") return null;
  const match = /\b[A-Z][A-Z0-9]*_[A-Z0-9_]{2,}\b/.exec(text);
  return match ? match[0] : null;
}

const present = (v: unknown): v is string => typeof v === "string" && v !== "";

/** An engine line without its `files`, for a problem report (which carries no file names). */
export function withoutFiles(line: Record<string, unknown>): Record<string, unknown> {
  const { files: _files, ...rest } = line;
  return rest;
}

/** Whether the catalogue has a text for a key: a lookup answers the key itself when it has none. */
export type KnownText = (key: string) => boolean;
const knownIn = (t: TextLookup): KnownText => (key) => t(key) !== key;

// Codes that mean the same thing to the user share one text.
const sameAs: Record<string, string> = {
  ENGINE_RUNTIME_MISSING: "engineMissing",
  ENGINE_MISSING: "engineMissing",
  FFMPEG_MISSING: "engineMissing",
  DISK_FULL: "syncErr.disk",
  ENOSPC: "syncErr.disk",
  REPORT_UNREADABLE: "exportErr.REPORT_UNREADABLE",
  ENGINE_CRASH: "results.err.ENGINE_CRASHED",
  CLI_CRASH: "results.err.ENGINE_CRASHED",
  ENGINE_NO_RESULT: "results.err.ENGINE_CRASHED",
  ENGINE_FAILED: "results.err.ENGINE_CRASHED",
  BAD_MANIFEST: "results.err.BAD_JOB",
  ENOENT: "results.err.FOLDER_UNREADABLE",
  EACCES: "results.err.FOLDER_UNREADABLE",
};

/** The key of a code's own text ("results.err.NO_ROOTS"), or null when it has none. */
export function ownErrorKey(code: string | null, known: KnownText): string | null {
  if (!code) return null;
  const key = sameAs[code] ?? `results.err.${code}`;
  return known(key) ? key : null;
}

/** A code's own text; without one, the generic sentence with the code for a report. */
export function importErrorSaid(t: TextLookup, code: unknown, message: unknown, known: KnownText = knownIn(t)): SaidPart[] {
  const token = present(code) ? code : codeToken(message) ?? errnoToken(message);
  const own = ownErrorKey(token, known);
  if (own) return [{ key: own }];
  return token && codeToken(token) ? [{ key: "errImport" }, ` · ${token}`] : [{ key: "errImport" }];
}

export const importErrorText = (t: TextLookup, code: unknown, message: unknown, known?: KnownText): string =>
  sayAll(t, importErrorSaid(t, code, message, known));

/** "ENOENT", "EACCES" or "ENOSPC" from a system message. */
function errnoToken(text: unknown): string | null {
  if (typeof text !== "string") return null;
  const match = /\b(ENOENT|EACCES|ENOSPC)\b/.exec(text);
  return match ? match[1] : null;
}

// A full disk is named by the system's code or its own words; a bare "space"
// would also catch unrelated words such as "colorspace".
const diskFull = /ENOSPC|\bno space\b|\bdisk[ _]full\b/i;

/** The sync-error key chosen for a code (or, without a code, the message); null for the generic text. */
export function syncErrorKey(what: string): string | null {
  const has = (...words: string[]) => words.some((w) => what.toLowerCase().includes(w.toLowerCase()));
  if (has("TOO_FEW", "NO_SHARED", "no shared", "NO_VERIFIED_SYNC_GROUP")) return "syncErr.noShared";
  if (has("NO_AUDIO", "noAudio")) return "syncErr.noAudio";
  if (has("FFMPEG", "ENGINE_RUNTIME", "ENGINE_MISSING", "spawn")) return "engineMissing";
  if (diskFull.test(what)) return "syncErr.disk";
  if (has("LINEAR_DEVICE_OVERLAP")) return "syncErr.overlap";
  return null;
}

export function syncErrorSaid(t: TextLookup, code: unknown, message: unknown, files: unknown, known: KnownText = knownIn(t)): SaidPart[] {
  const what = present(code) ? code : present(message) ? message : "";
  const key = syncErrorKey(what);
  let said: SaidPart[];
  if (key) {
    said = [{ key }];
  } else {
    const token = codeToken(what);
    const own = ownErrorKey(token, known);
    said = own ? [{ key: own }] : [{ key: "syncFailed" }, ". ", { key: "syncErr.retry" }, ...(token ? [` · ${token}`] : [])];
  }
  const names = Array.isArray(files) ? files.filter(present).slice(0, 6) : [];
  if (names.length > 0) said.push(" ", { key: "syncErr.files", values: { files: names.join(", ") } });
  return said;
}

export const syncErrorText = (t: TextLookup, code: unknown, message: unknown, files: unknown, known?: KnownText): string =>
  sayAll(t, syncErrorSaid(t, code, message, files, known));
