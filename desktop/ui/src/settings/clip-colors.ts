// Label colours of an export: which indices (0..15 of the editor's sixteen
// label colours) go to cameras, recorders, clips worth a look and clips that did
// not sync, and the read rules of their stored form.

export type ColorMode = "devices" | "problems" | "none";

export interface ClipColors {
  mode: ColorMode;
  cams: number[];
  recs: number[];
  review: number;
  tail: number;
}

export function defaultClipColors(): ClipColors {
  return { mode: "devices", cams: [15, 2, 7, 3, 12, 4], recs: [13, 10, 0, 5], review: 6, tail: 11 };
}

const isLabel = (v: unknown): v is number => Number.isInteger(v) && (v as number) >= 0 && (v as number) <= 15;

const labelList = (v: unknown, length: number): number[] | null =>
  Array.isArray(v) && v.length === length && v.every(isLabel) ? [...v] : null;

/** Reads the stored JSON text; every field that is missing or invalid takes its default. */
export function readClipColors(text: string | undefined): ClipColors {
  const fallback = defaultClipColors();
  if (text === undefined) return fallback;
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return fallback;
  }
  if (!value || typeof value !== "object" || Array.isArray(value)) return fallback;
  const v = value as Record<string, unknown>;
  return {
    mode: v.mode === "problems" || v.mode === "none" ? v.mode : "devices",
    cams: labelList(v.cams, 6) ?? fallback.cams,
    recs: labelList(v.recs, 4) ?? fallback.recs,
    review: isLabel(v.review) ? v.review : fallback.review,
    tail: isLabel(v.tail) ? v.tail : fallback.tail,
  };
}
