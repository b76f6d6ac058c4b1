// Texts for failed imports and syncs, chosen from the engine's error code or
// message. Pure: the texts come from the caller's lookup.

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

export function importErrorText(t: TextLookup, code: unknown, message: unknown): string {
  const token = codeToken(present(code) ? code : message);
  return token ? `${t("errImport")} · ${token}` : t("errImport");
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

export function syncErrorText(t: TextLookup, code: unknown, message: unknown, files: unknown): string {
  const what = present(code) ? code : present(message) ? message : "";
  const key = syncErrorKey(what);
  let text: string;
  if (key) {
    text = t(key);
  } else {
    const token = codeToken(what);
    text = `${t("syncFailed")}. ${t("syncErr.retry")}${token ? ` · ${token}` : ""}`;
  }
  const names = Array.isArray(files) ? files.filter(present).slice(0, 6) : [];
  if (names.length > 0) text += ` ${t("syncErr.files", { files: names.join(", ") })}`;
  return text;
}
