// A text kept as what was said (a key and its values) rather than as words, so
// that it shows in the language of the moment it is seen, not of the moment it
// was made. A value may itself be said. Pure: the lookup is an argument.
//   [{key: "results.stopped"}]                       -> "Sync stopped. Nothing changed."
//   [{key: "syncOverlap", values: {device: "CamB"}}] -> "CamB has two clips at the same moment …"

export interface Said {
  key: string;
  values?: Readonly<Record<string, unknown>>;
}

export type Lookup = (key: string, values?: Record<string, unknown>) => string;

export const isSaid = (value: unknown): value is Said =>
  typeof value === "object" && value !== null && typeof (value as Said).key === "string" && Object.keys(value).every((k) => k === "key" || k === "values");

/** The parts in words, each with its said values in words too, joined by a space. */
export function sayAll(t: Lookup, parts: readonly Said[]): string {
  return parts
    .map(({ key, values }) =>
      t(key, values && Object.fromEntries(Object.entries(values).map(([name, v]) => [name, saidValue(t, v)]))),
    )
    .join(" ");
}

function saidValue(t: Lookup, value: unknown): unknown {
  if (isSaid(value)) return sayAll(t, [value]);
  if (Array.isArray(value) && value.length > 0 && value.every(isSaid)) return sayAll(t, value);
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
