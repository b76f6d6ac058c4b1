// Placeholder of the language runtime: the interface the rest of the page
// imports. The language runtime and its 13 tables replace this file; they keep
// these exports.

import { safeStorage } from "../platform/safe-storage";

export { safeStorage };

export interface LanguageInfo {
  code: string;
  name: string;
  dir: "rtl" | "ltr";
}

export type TextTable = { [key: string]: string | TextTable };

export const supportedLanguages: LanguageInfo[] = [
  { code: "he", name: "עברית", dir: "rtl" },
  { code: "en", name: "English", dir: "ltr" },
];

const english: TextTable = {
  appName: "Corvanite",
  addMedia: "Add media",
  dropTitle: "Drop",
  dropTitleEm: "your footage here",
  dropSub: "Whole camera and recorder folders, in one go.",
  droppedNothing: "No supported media in that drop",
  errImport: "We couldn't read those folders.",
  syncFailed: "The sync didn't finish",
  engineMissing: "The sync engine was not found. Reinstall the app.",
  syncDone: "{locked} files synced · {tail} not · {time}",
  syncDoneAll: "All {locked} files synced · {time}",
  syncOverlap: "{device} has two clips at the same moment (probably a copy or a trimmed version). Both are on the timeline, one above the other.",
  removed: "Removed {name}",
  undone: "Restored {name}",
  undo: "Undo",
  removedN: "Removed {n} clips",
  restoredN: "{n} clips restored",
  reportAsk: "You can send us a technical report and we'll fix it. No files, no file names.",
  reportBtn: "Send report",
  reportSent: "Report sent. Thank you, we'll look into it.",
  reportCopied: "The details were copied: technical info only, no files or names. Paste them into a message to us.",
  reportFailed: "The report could not be sent or copied. Try again when you're online.",
  underSecond: "under a second",
  oneSecond: "one second",
  seconds: "{s} s",
  minutes: "{m} min",
  syncErr: {
    files: "It is about: {files}",
    noShared: "No shared sound between the devices. Make sure they all recorded the same shoot.",
    noAudio: "Some files have no sound, so there is nothing to sync by.",
    disk: "Not enough free disk space.",
    overlap: "One folder holds files from two devices that recorded at the same time. Put each device in its own folder and try again.",
    retry: "Try again. If it happens again, send us a report.",
  },
  skipped: {
    "probe-failed": "unreadable files skipped",
  },
};

let current = "en";

export function detectLanguage(): string {
  const stored = safeStorage.get("corvanite.lang");
  return stored && supportedLanguages.some((l) => l.code === stored) ? stored : "en";
}

export function currentLanguage(): string {
  return current;
}

export function applyLanguage(code: string): void {
  const info = supportedLanguages.find((l) => l.code === code) ?? supportedLanguages[1];
  current = info.code;
  safeStorage.set("corvanite.lang", info.code);
  if (typeof document !== "undefined") {
    document.documentElement.dir = info.dir;
    document.documentElement.lang = info.code;
    document.title = "Corvanite";
  }
}

export function currentTexts(): TextTable {
  return english;
}

function lookup(table: TextTable, key: string): string | undefined {
  let node: string | TextTable | undefined = table;
  for (const part of key.split(".")) {
    if (!node || typeof node !== "object") return undefined;
    node = node[part];
  }
  return typeof node === "string" ? node : undefined;
}

export function formatText(text: string, values: Record<string, unknown> = {}): string {
  return text.replace(/\{(\w+)\}/g, (_, name: string) => {
    const value = values[name];
    if (value === undefined || value === null) return "";
    if (typeof value === "number") return String(value);
    const s = String(value);
    return /^[0-9.,:/% ]*$/.test(s) ? s : `\u2068${s}\u2069`;
  });
}

/** The current table's text for a dotted key, placeholders filled; the key itself when absent. */
export function t(key: string, values?: Record<string, unknown>): string {
  const text = lookup(currentTexts(), key);
  return text === undefined ? key : formatText(text, values);
}

export function pluralText(n: number, one: string, many: string): string {
  return n === 1 ? one : formatText(many, { n });
}

export function durationText(ms: number): string {
  const s = Math.floor(ms / 1000 + 0.5);
  if (s < 1) return t("underSecond");
  if (s === 1) return t("oneSecond");
  if (s < 60) return t("seconds", { s });
  const m = Math.floor(s / 60);
  const r = s % 60;
  return r === 0 ? t("minutes", { m }) : `${t("minutes", { m })} ${t("seconds", { s: r })}`;
}
