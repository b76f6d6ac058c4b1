// Waveform peaks kept as typed arrays, and the per-column values a clip's
// waveform is drawn from.
//
// The engine's lists become one Uint8Array each, once per peaks record (the
// record's identity is the cache key). `waveColumns` picks, for every pixel
// column of a clip's drawn part, the loudest bucket under it, so a clip cut by
// the view edge shows the same waveform as the whole clip would there.

import type { WaveformPeaks } from "./timeline-types";

export interface PeakArrays {
  /** Distinct per peaks record; drawing keys its caches on it. */
  id: number;
  length: number;
  max: Uint8Array;
  min: Uint8Array;
  rms: Uint8Array;
  /** Halving levels of the three lists (built on first need): level k holds the largest value per 2^k buckets. */
  levels?: { max: Uint8Array[]; min: Uint8Array[]; rms: Uint8Array[] };
}

function halve(a: Uint8Array): Uint8Array {
  const out = new Uint8Array((a.length + 1) >> 1);
  for (let i = 0; i < out.length; i++) {
    const x = a[2 * i];
    const y = 2 * i + 1 < a.length ? a[2 * i + 1] : 0;
    out[i] = x > y ? x : y;
  }
  return out;
}

function levelsOf(pk: PeakArrays): { max: Uint8Array[]; min: Uint8Array[]; rms: Uint8Array[] } {
  if (!pk.levels) {
    const levels = { max: [pk.max], min: [pk.min], rms: [pk.rms] };
    for (let k = 0; levels.max[k].length > 1; k++) {
      levels.max.push(halve(levels.max[k]));
      levels.min.push(halve(levels.min[k]));
      levels.rms.push(halve(levels.rms[k]));
    }
    pk.levels = levels;
  }
  return pk.levels;
}

const converted = new WeakMap<WaveformPeaks, PeakArrays | null>();
let nextId = 1;

function toBytes(list: unknown, n: number): Uint8Array {
  const out = new Uint8Array(n);
  if (!Array.isArray(list)) return out;
  for (let i = 0; i < n; i++) {
    const v = Number(list[i]);
    out[i] = v > 0 ? (v >= 255 ? 255 : v) : 0;
  }
  return out;
}

/** Typed arrays for a peaks record; null without peaks or with an empty `max` list. */
export function peakArrays(p: WaveformPeaks | null | undefined): PeakArrays | null {
  if (!p || typeof p !== "object") return null;
  const hit = converted.get(p);
  if (hit !== undefined) return hit;
  const n = Array.isArray(p.max) ? p.max.length : 0;
  const arrays = n === 0 ? null : { id: nextId++, length: n, max: toBytes(p.max, n), min: toBytes(p.min, n), rms: toBytes(p.rms, n) };
  converted.set(p, arrays);
  return arrays;
}

export interface WaveColumns {
  /** Per column, in the units of `height`: extent above the middle, below it, and the RMS body. */
  up: Float32Array;
  down: Float32Array;
  body: Float32Array;
}

/**
 * Columns `offset` .. `offset + count` of a waveform stretched over `fullWidth`
 * columns, each value scaled to 0.47 x `height`; written into `out` when its
 * arrays are long enough.
 */
export function waveColumns(pk: PeakArrays, fullWidth: number, offset: number, count: number, height: number, out?: WaveColumns): WaveColumns {
  const m = pk.length;
  const fits = out && out.up.length >= count;
  const up = fits ? out.up : new Float32Array(count);
  const down = fits ? out.down : new Float32Array(count);
  const body = fits ? out.body : new Float32Array(count);
  const scale = (0.47 * height) / 255;
  const perCol = m / fullWidth;
  // Columns over many buckets read the halving levels: a few reads per
  // column instead of one per bucket, so a zoomed-out lane costs its width.
  const levels = perCol > 8 ? levelsOf(pk) : null;
  for (let c = 0; c < count; c++) {
    const src = offset + c;
    let b0 = Math.floor(src * perCol);
    let b1 = Math.max(b0 + 1, Math.ceil((src + 1) * perCol));
    if (b0 > m - 1) b0 = m - 1;
    if (b0 < 0) b0 = 0;
    if (b1 > m) b1 = m;
    let hi = 0;
    let lo = 0;
    let r = 0;
    if (levels) {
      // Bottom-up range maximum over [b0, b1).
      for (let k = 0, a = b0, b = b1; a < b; k++, a >>= 1, b >>= 1) {
        const lx = levels.max[k];
        const ln = levels.min[k];
        const lr = levels.rms[k];
        if (a & 1) {
          if (lx[a] > hi) hi = lx[a];
          if (ln[a] > lo) lo = ln[a];
          if (lr[a] > r) r = lr[a];
          a++;
        }
        if (b & 1) {
          b--;
          if (lx[b] > hi) hi = lx[b];
          if (ln[b] > lo) lo = ln[b];
          if (lr[b] > r) r = lr[b];
        }
      }
    } else {
      for (let b = b0; b < b1; b++) {
        if (pk.max[b] > hi) hi = pk.max[b];
        if (pk.min[b] > lo) lo = pk.min[b];
        if (pk.rms[b] > r) r = pk.rms[b];
      }
    }
    up[c] = hi * scale;
    down[c] = lo * scale;
    body[c] = r * scale;
  }
  return { up, down, body };
}
