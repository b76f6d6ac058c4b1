// Placeholder filling, the one/many pair and durations in words. Pure:
// durations take the table they speak in.
import type { TextTable } from "./table";

export type FormatValues = Readonly<Record<string, unknown>>;

/** U+2068 FIRST STRONG ISOLATE and U+2069 POP DIRECTIONAL ISOLATE. */
export const FSI = "\u2068";
export const PDI = "\u2069";

const PLACEHOLDER = /\{([\p{L}\p{N}_]+)\}/gu;
const NUMERIC_TEXT = /^[0-9.,:/% ]*$/;

function filled(value: unknown): string {
  if (value === null || value === undefined) return "";
  if (typeof value === "number") return String(value);
  const text = String(value);
  // Numbers, percentages, times and ratios take the sentence's direction;
  // names and paths keep their own.
  return NUMERIC_TEXT.test(text) ? text : FSI + text + PDI;
}

/** Replaces every {name} in one pass: what a value brings in is never read
 *  again, so a file called "{n}.mov" stays as it is. */
export function formatText(text: string, values: FormatValues = {}): string {
  return text.replace(PLACEHOLDER, (_, name: string) =>
    filled(Object.prototype.hasOwnProperty.call(values, name) ? values[name] : undefined),
  );
}

/** `one` as it is for exactly 1, else `many` with {n}. */
export function pluralText(n: number, one: string, many: string): string {
  return n === 1 ? one : formatText(many, { n });
}

/** Milliseconds in words, whole seconds rounded half up; an hour or more
 *  stays in minutes. */
export function durationIn(texts: TextTable, milliseconds: number): string {
  const ms = Number.isFinite(milliseconds) ? milliseconds : 0;
  const s = Math.floor(ms / 1000 + 0.5);
  if (s < 1) return texts.underSecond;
  if (s === 1) return texts.oneSecond;
  if (s < 60) return formatText(texts.seconds, { s });
  const m = Math.floor(s / 60);
  const r = s % 60;
  const minutes = formatText(texts.minutes, { m });
  return r === 0 ? minutes : minutes + " " + formatText(texts.seconds, { s: r });
}
