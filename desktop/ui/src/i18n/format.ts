// Placeholder filling, plural forms by the language's own rules, the
// one/many pair and durations in words. Pure: the language and the table are
// arguments.
//
// A counted text holds one form per plural category of its language
// (Intl.PluralRules), "#" standing for the count:
//   "{n, plural, one {# file} other {# files}}"
// "=0"-style exact forms win over categories; a missing category takes
// "other". Forms hold no braces of their own; placeholders go outside.
import type { TextTable } from "./table";

export type FormatValues = Readonly<Record<string, unknown>>;

/** U+2068 FIRST STRONG ISOLATE and U+2069 POP DIRECTIONAL ISOLATE. */
export const FSI = "\u2068";
export const PDI = "\u2069";

const PLACEHOLDER = /\{([\p{L}\p{N}_]+)\}/gu;
const PLURAL = /\{([\p{L}\p{N}_]+),\s*plural,((?:\s*(?:=\d+|zero|one|two|few|many|other)\s*\{[^{}]*\})+)\s*\}/gu;
const PLURAL_FORM = /(=\d+|zero|one|two|few|many|other)\s*\{([^{}]*)\}/gu;

const rulesByLanguage = new Map<string, Intl.PluralRules>();

function pluralRules(language: string): Intl.PluralRules {
  let rules = rulesByLanguage.get(language);
  if (!rules) {
    rules = new Intl.PluralRules(language);
    rulesByLanguage.set(language, rules);
  }
  return rules;
}

/** The forms of a plural block by category ("one", "other", "=0"). */
export function pluralForms(block: string): Map<string, string> {
  const forms = new Map<string, string>();
  for (const [, key, form] of block.matchAll(PLURAL_FORM)) forms.set(key, form);
  return forms;
}

/** The plural blocks of a text: the counted name and its forms. */
export function pluralBlocks(text: string): { name: string; forms: Map<string, string> }[] {
  return [...text.matchAll(PLURAL)].map(([, name, body]) => ({ name, forms: pluralForms(body) }));
}

function chooseForms(text: string, values: FormatValues, language: string): string {
  return text.replace(PLURAL, (_, name: string, body: string) => {
    const value = Object.prototype.hasOwnProperty.call(values, name) ? values[name] : undefined;
    const n = typeof value === "number" ? value : Number(value);
    const forms = pluralForms(body);
    const category = Number.isFinite(n) ? pluralRules(language).select(n) : "other";
    const form = forms.get(`=${n}`) ?? forms.get(category) ?? forms.get("other") ?? "";
    return form.replace(/#/g, Number.isFinite(n) ? String(n) : "");
  });
}
const NUMERIC_TEXT = /^[0-9.,:/% ]*$/;

function filled(value: unknown): string {
  if (value === null || value === undefined) return "";
  if (typeof value === "number") return String(value);
  const text = String(value);
  // Numbers, percentages, times and ratios take the sentence's direction;
  // names and paths keep their own.
  return NUMERIC_TEXT.test(text) ? text : FSI + text + PDI;
}

/** Chooses every plural block's form for `language`, then replaces every
 *  {name} in one pass: what a value brings in is never read again, so a file
 *  called "{n}.mov" stays as it is. */
export function formatText(text: string, values: FormatValues = {}, language = "en"): string {
  return chooseForms(text, values, language).replace(PLACEHOLDER, (_, name: string) =>
    filled(Object.prototype.hasOwnProperty.call(values, name) ? values[name] : undefined),
  );
}

/** `one` as it is for exactly 1, else `many` with {n} in `language`. */
export function pluralText(n: number, one: string, many: string, language = "en"): string {
  return n === 1 ? one : formatText(many, { n }, language);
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

/**
 * A byte count in a language's own units, two significant digits below ten:
 *   94_300_000 -> "94 MB", 1_250_000_000 -> "1.3 GB", 800 -> "1 kB" (de: "94 MB")
 */
export function byteSizeText(bytes: number, language = "en"): string {
  const units = ["kilobyte", "megabyte", "gigabyte", "terabyte"] as const;
  let value = Math.max(bytes, 0) / 1000;
  let unit = 0;
  while (value >= 1000 && unit < units.length - 1) {
    value /= 1000;
    unit += 1;
  }
  const digits = value < 10 ? 1 : 0;
  const shown = Math.max(value, 10 ** -digits);
  try {
    return new Intl.NumberFormat(language, { style: "unit", unit: units[unit], unitDisplay: "short", maximumFractionDigits: digits }).format(shown);
  } catch {
    return `${shown.toFixed(digits)} ${["kB", "MB", "GB", "TB"][unit]}`;
  }
}
