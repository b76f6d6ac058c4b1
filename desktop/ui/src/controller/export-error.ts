// Texts for an export the engine refused or failed, chosen from the error
// line's code and naming the files it gives. Pure: the texts and the list
// joining come from the caller.
//
//   {code:"MEDIA_CHANGED", files:["CamA/MVI_0001.MOV", ...7 more]}
//     -> "These files changed after the sync: MVI_0001.MOV, MVI_0002.MOV, MVI_0003.MOV, and 5 more. ..."

import { codeToken, type TextLookup } from "./error-text";
import { sayAll, type SaidList, type SaidPart } from "../i18n/said";

/** Codes with a text of their own; `report` ones are our fault and offer a problem report. */
const EXPORT_ERRORS: Record<string, { report: boolean; names?: "files" | "outPath" }> = {
  DISK_FULL: { report: false, names: "files" },
  MIC_PIECES_FAILED: { report: true, names: "files" },
  MEDIA_CHANGED: { report: false, names: "files" },
  OUT_PATH_IS_MEDIA: { report: false, names: "outPath" },
  OUT_PATH_IS_INPUT: { report: false, names: "outPath" },
  OUT_PATH_IN_SOURCE: { report: false, names: "outPath" },
  OUT_FOLDER_HOLDS_MEDIA: { report: false, names: "outPath" },
  EISDIR: { report: false, names: "outPath" },
  BAD_CONFIG: { report: true },
  REPORT_UNREADABLE: { report: true },
  RESULT_REPORT_MISMATCH: { report: false },
};

/** Up to this many names are listed whole; beyond it, three and "N more". */
const LISTED = 4;
const SHOWN_WITH_MORE = 3;

const FSI = "\u2068";
const PDI = "\u2069";
const RLM = "\u200f";

export type ListJoin = (items: string[]) => string;

/** A name's last path part ("CamA/MVI_0001.MOV" -> "MVI_0001.MOV"). */
const lastPart = (path: string) => path.split(/[\\/]/).filter((p) => p !== "").pop() ?? path;

/**
 * The distinct file names of `files` as one short list: all of them up to
 * four, else the first three and "N more". Each name is isolated, so a name
 * keeps its own direction; in a right-to-left window the list reads from the right.
 */
export function fileListSaid(files: unknown): SaidList | null {
  const names = Array.isArray(files)
    ? [...new Set(files.filter((f): f is string => typeof f === "string" && f !== "").map(lastPart))]
    : [];
  if (names.length === 0) return null;
  const shown = names.length <= LISTED ? names : names.slice(0, SHOWN_WITH_MORE);
  const items: unknown[] = shown.map((n) => FSI + n + PDI);
  if (shown.length < names.length) items.push({ key: "exportErr.more", values: { n: names.length - shown.length } });
  return { list: items, fromRight: true };
}

export function fileListText(t: TextLookup, files: unknown, join: ListJoin, rtl = false): string {
  const list = fileListSaid(files);
  if (!list) return "";
  const items = list.list.map((item) => (typeof item === "string" ? item : sayAll(t, [item as SaidPart])));
  return (rtl ? RLM : "") + join(items);
}

export interface ExportErrorText {
  text: string;
  /** The same, as said: shown in the language of the moment. */
  said: SaidPart[];
  /** Our fault rather than the user's: the toast offers a problem report. */
  report: boolean;
}

/**
 * The text for an export's error line (its `code`, else a code word in its
 * message), or null when the code has no text of its own. Refusals about the
 * chosen file name that file when the line names none; a text about lost or
 * changed files needs the line's `files`.
 */
export function exportErrorText(
  t: TextLookup,
  line: Record<string, unknown> | null,
  outPath: string,
  join: ListJoin,
  rtl = false,
): ExportErrorText | null {
  if (!line) return null;
  const code = typeof line.code === "string" && line.code !== "" ? line.code : codeToken(line.error);
  const known = code ? EXPORT_ERRORS[code] : undefined;
  if (!code || !known) return null;
  const list = fileListSaid(line.files) ?? (known.names === "outPath" ? fileListSaid([outPath]) : null);
  let said: SaidPart[];
  if (known.names && !list) {
    // A text about files that names none would read broken.
    if (code !== "DISK_FULL") return null;
    said = [{ key: "syncErr.disk" }];
  } else {
    said = [{ key: `exportErr.${code}`, values: { files: list ?? "" } }];
  }
  const text = sayAll(t, said, { join, rtl: () => rtl });
  return { text, said, report: known.report };
}
