// A text kept as what was said (a key and its values) rather than as words, so
// that it shows in the language of the moment it is seen, not of the moment it
// was made. A value may itself be said. Pure: the lookup is an argument.
//   [{key: "results.stopped"}]                       -> "Sync stopped. Nothing changed."
//   [{key: "syncOverlap", values: {device: "CamB"}}] -> "CamB has two clips at the same moment …"

export interface Said {
  key: string;
  values?: Readonly<Record<string, unknown>>;
}

/** A part of a message: a text said, or words that are the same in every
 *  language (a code, a path, punctuation) glued on as they are. */
export type SaidPart = Said | string;

/** A value said as a list ("a, b and c") of its items, each said or as it is;
 *  `fromRight`: in a right-to-left window the list reads from the right. */
export interface SaidList {
  list: readonly unknown[];
  fromRight?: boolean;
}

/** A value said as a byte size ("94 MB"). */
export interface SaidBytes {
  bytes: number;
}

/** How lists and sizes are said in the language of the moment. */
export interface Sayers {
  join?: (items: string[]) => string;
  size?: (bytes: number) => string;
  rtl?: () => boolean;
}

const RLM = "\u200f";

export type Lookup = (key: string, values?: Record<string, unknown>) => string;

export const isSaid = (value: unknown): value is Said =>
  typeof value === "object" && value !== null && typeof (value as Said).key === "string" && Object.keys(value).every((k) => k === "key" || k === "values");

const isList = (value: unknown): value is SaidList =>
  typeof value === "object" && value !== null && Array.isArray((value as SaidList).list) && Object.keys(value).every((k) => k === "list" || k === "fromRight");

const isBytes = (value: unknown): value is SaidBytes =>
  typeof value === "object" && value !== null && typeof (value as SaidBytes).bytes === "number" && Object.keys(value).length === 1;

/** The parts in words, each with its said values in words too: two texts said
 *  one after the other are parted by a space, words as they are glued on. */
export function sayAll(t: Lookup, parts: readonly SaidPart[], how: Sayers = {}): string {
  let out = "";
  parts.forEach((part, i) => {
    if (typeof part === "string") {
      out += part;
      return;
    }
    if (i > 0 && typeof parts[i - 1] !== "string") out += " ";
    const { key, values } = part;
    out += t(key, values && Object.fromEntries(Object.entries(values).map(([name, v]) => [name, saidValue(t, v, how)])));
  });
  return out;
}

function saidValue(t: Lookup, value: unknown, how: Sayers): unknown {
  if (isSaid(value)) return sayAll(t, [value], how);
  if (Array.isArray(value) && value.length > 0 && value.every(isSaid)) return sayAll(t, value, how);
  if (isList(value)) {
    const items = value.list.map((item) => String(saidValue(t, item, how)));
    const mark = value.fromRight && how.rtl?.() ? RLM : "";
    return mark + (how.join ? how.join(items) : items.join(", "));
  }
  if (isBytes(value)) return how.size ? how.size(value.bytes) : `${value.bytes}`;
  return value;
}

/** Milliseconds said in words (as the runtime's durationText, but kept as keys):
 *  whole seconds rounded half up; an hour or more stays in minutes. */
export function durationSaid(milliseconds: number): Said[] {
  const ms = Number.isFinite(milliseconds) ? milliseconds : 0;
  const s = Math.floor(ms / 1000 + 0.5);
  if (s < 1) return [{ key: "underSecond" }];
  if (s === 1) return [{ key: "oneSecond" }];
  if (s < 60) return [{ key: "seconds", values: { s } }];
  const minutes: Said = { key: "minutes", values: { m: Math.floor(s / 60) } };
  return s % 60 === 0 ? [minutes] : [minutes, { key: "seconds", values: { s: s % 60 } }];
}
