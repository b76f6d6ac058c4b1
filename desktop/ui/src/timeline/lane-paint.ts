// Paints one lane's clips onto its canvas from the layout's rectangles:
// bodies and waveforms (names, marks and selection are the lane's DOM layer). It decides nothing about placement;
// it reads only the `LaneLayout` it is given. Shapes of one look are gathered
// into one path and filled once (thousands of thin clips at fit zoom cost a
// handful of fills, not thousands); waveforms are written as pixels into a
// band that is kept while no waveform of the lane changes.

import type { ClipRect, LaneLayout } from "./layout";
import type { ClipColors } from "./canvas-colors";
import { waveColumns, type WaveColumns } from "./peak-arrays";
import { WaveBand, type WaveInk } from "./wave-raster";
import { CLIP_H, CLIP_TOP, WAVE_H, WAVE_TOP } from "./timeline-constants";

export interface PaintTarget {
  ctx: CanvasRenderingContext2D;
  /** CSS pixels. */
  width: number;
  height: number;
  dpr: number;
}

/**
 * What a lane canvas keeps between paints: the pixel band its waveforms are
 * written into, and the facts the band was last written from, so a repaint
 * that changes no waveform (a selection, a colour of the bodies) reuses it.
 */
export class WaveCache {
  private band: { band: WaveBand; image: ImageData; canvas: HTMLCanvasElement; key: string } | null = null;

  /**
   * The band for `key` at this size: `fresh` when it must be written again
   * (it is then cleared), null where there is no document to draw with.
   */
  bandOf(width: number, height: number, key: string): { band: WaveBand; image: ImageData; canvas: HTMLCanvasElement; fresh: boolean } | null {
    const b = this.band;
    if (b && b.band.width === width && b.band.height === height) {
      if (b.key === key) return { ...b, fresh: false };
      b.band.clear();
      b.key = key;
      return { ...b, fresh: true };
    }
    if (typeof document === "undefined" || typeof ImageData === "undefined") return null;
    const image = new ImageData(width, height);
    const canvas = document.createElement("canvas");
    canvas.width = width;
    canvas.height = height;
    this.band = { band: new WaveBand(width, height, image.data), image, canvas, key };
    return { ...this.band, fresh: true };
  }
}

const RADIUS = 10;
const DIM = 0.28;

/**
 * Shapes gathered per fill colour and opacity: one path filled once, and
 * plain rectangles drawn with fillRect (the fastest way a canvas has to draw
 * thousands of thin clips).
 */
class FillGroups {
  private groups = new Map<string, { fill: string; alpha: number; path: Path2D | null; rects: number[] }>();

  private group(fill: string, alpha: number) {
    const key = fill + "@" + alpha;
    let g = this.groups.get(key);
    if (!g) {
      g = { fill, alpha, path: null, rects: [] };
      this.groups.set(key, g);
    }
    return g;
  }

  path(fill: string, alpha: number): Path2D {
    const g = this.group(fill, alpha);
    return (g.path ??= new Path2D());
  }

  rect(fill: string, alpha: number, x: number, y: number, w: number, h: number): void {
    this.group(fill, alpha).rects.push(x, y, w, h);
  }

  fill(ctx: CanvasRenderingContext2D): void {
    for (const g of this.groups.values()) {
      ctx.globalAlpha = g.alpha;
      ctx.fillStyle = g.fill;
      if (g.path) ctx.fill(g.path);
      const r = g.rects;
      for (let i = 0; i < r.length; i += 4) ctx.fillRect(r[i], r[i + 1], r[i + 2], r[i + 3]);
    }
    ctx.globalAlpha = 1;
  }

  /** Strokes each path in its colour with the context's line width. */
  stroke(ctx: CanvasRenderingContext2D): void {
    for (const g of this.groups.values()) {
      if (!g.path) continue;
      ctx.globalAlpha = g.alpha;
      ctx.strokeStyle = g.fill;
      ctx.stroke(g.path);
    }
    ctx.globalAlpha = 1;
  }
}

/** A clip thinner than this is drawn as a plain rectangle (its corners would be below a pixel or two). */
const THIN = 6;

function bodyPath(p: CanvasPath, r: ClipRect, y: number, h: number): void {
  const w = r.x1 - r.x0;
  if (w < THIN) {
    p.rect(r.x0, y, w, h);
    return;
  }
  const rad = Math.min(RADIUS, w / 2, h / 2);
  const rs = r.cutStart ? 0 : rad;
  const re = r.cutEnd ? 0 : rad;
  const x0 = r.x0;
  const x1 = r.x1;
  p.moveTo(x0 + rs, y);
  p.lineTo(x1 - re, y);
  if (re) p.arcTo(x1, y, x1, y + re, re);
  else p.lineTo(x1, y);
  p.lineTo(x1, y + h - re);
  if (re) p.arcTo(x1, y + h, x1 - re, y + h, re);
  else p.lineTo(x1, y + h);
  p.lineTo(x0 + rs, y + h);
  if (rs) p.arcTo(x0, y + h, x0, y + h - rs, rs);
  else p.lineTo(x0, y + h);
  p.lineTo(x0, y + rs);
  if (rs) p.arcTo(x0, y, x0 + rs, y, rs);
  else p.lineTo(x0, y);
  // Back to the start instead of closePath, which is slow on long Path2Ds;
  // fills close subpaths by themselves.
  p.lineTo(x0 + rs, y);
}

export function isCameraColoured(r: ClipRect): boolean {
  return r.asAudio ? r.cameraAudio : r.clip.kind !== "audio";
}

function fillOf(r: ClipRect, c: ClipColors): string {
  const cam = isCameraColoured(r);
  switch (r.status) {
    case "locked":
      return cam ? c.camera : c.recorder;
    case "review":
      return c.review;
    case "tail":
      return c.tailFill;
    default:
      return cam ? c.pendingCamera : c.pendingRecorder;
  }
}

// 135-degree stripes: 6 px wide every 12 px, measured across the stripes.
function stripes(p: CanvasPath, r: ClipRect, y: number, h: number): void {
  const period = 12 * Math.SQRT2;
  const band = 6 * Math.SQRT2;
  const start = Math.floor((r.x0 - h) / period) * period;
  for (let x = start; x < r.x1; x += period) {
    p.moveTo(x, y + h);
    p.lineTo(x + h, y);
    p.lineTo(x + h + band, y);
    p.lineTo(x + band, y + h);
  }
}

const inkCache = new Map<string, WaveInk>();
function waveInk(tail: boolean, faint: boolean, dimmed: boolean): WaveInk {
  const key = +tail + "" + +faint + +dimmed;
  let ink = inkCache.get(key);
  if (!ink) {
    // rgba(128,132,146,0.5) for a tail clip, rgba(11,11,19,0.7) otherwise.
    const base = tail ? 0.5 : 0.7;
    const dim = dimmed ? DIM : 1;
    ink = tail
      ? { r: 128, g: 132, b: 146, outline: base * (faint ? 0.3 : 0.5) * dim, body: base * (faint ? 0.45 : 0.85) * dim }
      : { r: 11, g: 11, b: 19, outline: base * (faint ? 0.3 : 0.5) * dim, body: base * (faint ? 0.45 : 0.85) * dim };
    inkCache.set(key, ink);
  }
  return ink;
}

// Column values of the clip being written; reused from clip to clip.
let scratch: WaveColumns = { up: new Float32Array(2048), down: new Float32Array(2048), body: new Float32Array(2048) };

/** Writes a clip's waveform (or its flat line) into the band; `dpr` device pixels per CSS pixel. */
function addWave(band: WaveBand, r: ClipRect, res: number, dpr: number, viewW: number): void {
  const faint = r.status !== "locked";
  const midPx = (WAVE_H / 2) * dpr;
  const visStart = Math.max(r.x0, 0);
  const visEnd = Math.min(r.x1, viewW);
  if (visEnd <= visStart) return;
  if (!r.peaks) {
    const dim = r.dimmed ? DIM : 1;
    const a = (faint ? 0.18 : 0.28) * dim * (r.status === "tail" ? 0.5 : 0.7);
    const flat = { r: r.status === "tail" ? 128 : 11, g: r.status === "tail" ? 132 : 11, b: r.status === "tail" ? 146 : 19, outline: a, body: 0 };
    band.column(Math.round(visStart * dpr), Math.round(visEnd * dpr), midPx, 0.5 * dpr, 0.5 * dpr, 0, flat);
    return;
  }
  // Columns outside the canvas are not worth computing.
  const L = Math.max(r.x1 - r.x0, r.w) * res;
  const o = Math.floor((visStart - r.x) * res);
  const count = Math.max(1, Math.ceil((visEnd - visStart) * res));
  if (scratch.up.length < count) scratch = { up: new Float32Array(count * 2), down: new Float32Array(count * 2), body: new Float32Array(count * 2) };
  const cols = waveColumns(r.peaks, L, o, count, WAVE_H, scratch);
  const ink = waveInk(r.status === "tail", faint, r.dimmed);
  const x0 = r.x + o / res;
  const half = 0.5 * dpr;
  const end = Math.round(visEnd * dpr);
  for (let c = 0; c < count; c++) {
    const a = Math.max(Math.round((x0 + c / res) * dpr), Math.round(visStart * dpr));
    const b = Math.min(Math.round((x0 + (c + 1) / res) * dpr), end);
    if (b <= a) continue;
    band.column(a, b, midPx, Math.max(half, cols.up[c] * dpr), Math.max(half, cols.down[c] * dpr), Math.max(half, cols.body[c] * dpr), ink);
  }
}

// What the waveforms of a lane are drawn from; equal keys draw equal bands.
function waveKey(rects: readonly ClipRect[]): string {
  let h = 0x811c9dc5;
  const mix = (n: number): void => {
    h ^= n | 0;
    h = Math.imul(h, 0x01000193);
  };
  for (const r of rects) {
    mix(Math.round(r.x * 64));
    mix(Math.round(r.w * 64));
    mix(Math.round(r.x0 * 64));
    mix(Math.round(r.x1 * 64));
    mix(r.peaks ? r.peaks.id : -1);
    mix((r.status === "locked" ? 1 : 0) | (r.status === "tail" ? 2 : 0) | (r.dimmed ? 4 : 0));
  }
  return rects.length + ":" + (h >>> 0).toString(36);
}

function cutShade(ctx: CanvasRenderingContext2D, edge: number, toward: 1 | -1, alpha: number): void {
  const g = ctx.createLinearGradient(edge, 0, edge + 12 * toward, 0);
  g.addColorStop(0, "rgba(0,0,0,0.28)");
  g.addColorStop(1, "rgba(0,0,0,0)");
  ctx.globalAlpha = alpha;
  ctx.fillStyle = g;
  ctx.fillRect(toward > 0 ? edge : edge - 12, CLIP_TOP, 12, CLIP_H);
}

/** Paints the lane's clips; the canvas is cleared first. */
export function paintLane(target: PaintTarget, lane: LaneLayout, colors: ClipColors, cache: WaveCache): void {
  const { ctx, width, dpr } = target;
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  ctx.clearRect(0, 0, ctx.canvas.width, ctx.canvas.height);
  ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
  const res = Math.min(2, dpr);
  const rects = lane.rects;

  const bodies = new FillGroups();
  for (const r of rects) {
    const fill = fillOf(r, colors);
    const alpha = r.dimmed ? DIM : 1;
    if (r.x1 - r.x0 < THIN) bodies.rect(fill, alpha, r.x0, CLIP_TOP, r.x1 - r.x0, CLIP_H);
    else bodyPath(bodies.path(fill, alpha), r, CLIP_TOP, CLIP_H);
  }
  bodies.fill(ctx);

  const tails = rects.filter((r) => r.status === "tail");
  if (tails.length) {
    const shape = new Path2D();
    const lines = new Path2D();
    const edges = new FillGroups();
    for (const r of tails) {
      bodyPath(shape, r, CLIP_TOP, CLIP_H);
      stripes(lines, r, CLIP_TOP, CLIP_H);
    }
    ctx.save();
    ctx.clip(shape);
    ctx.fillStyle = colors.stripe;
    ctx.fill(lines);
    ctx.restore();
    ctx.lineWidth = 1;
    for (const r of tails) bodyPath(edges.path(colors.edge, r.dimmed ? DIM : 1), r, CLIP_TOP + 0.5, CLIP_H - 1);
    edges.stroke(ctx);
  }

  // A shade at a cut end says the clip goes on past the view's edge.
  for (const r of rects) {
    if (r.cutStart) cutShade(ctx, Math.max(r.x0, 0), 1, r.dimmed ? DIM : 1);
    if (r.cutEnd) cutShade(ctx, Math.min(r.x1, width), -1, r.dimmed ? DIM : 1);
  }

  const bandH = Math.round(WAVE_H * dpr);
  const got = rects.length ? cache.bandOf(Math.max(1, Math.round(width * dpr)), bandH, waveKey(rects) + "|" + width + "|" + dpr) : null;
  if (got) {
    const bctx = got.fresh ? got.canvas.getContext("2d") : null;
    if (got.fresh) for (const r of rects) addWave(got.band, r, res, dpr, width);
    if (bctx) bctx.putImageData(got.image, 0, 0);
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.drawImage(got.canvas, 0, Math.round((CLIP_TOP + WAVE_TOP) * dpr));
    ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
  }

  ctx.globalAlpha = 1;
}
