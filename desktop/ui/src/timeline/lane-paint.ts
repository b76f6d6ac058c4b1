// Paints one lane's clips onto its canvas from the layout's rectangles:
// bodies, names, marks and waveforms. It decides nothing about placement;
// it reads only the `LaneLayout` it is given. Waveform columns are kept per
// clip and recomputed only when their peaks, size or offset change.

import type { ClipRect, LaneLayout } from "./layout";
import type { ClipColors } from "./canvas-colors";
import { waveColumns, type WaveColumns } from "./peak-arrays";
import { CLIP_H, CLIP_TOP, WAVE_H, WAVE_TOP } from "./timeline-constants";

export interface PaintTarget {
  ctx: CanvasRenderingContext2D;
  /** CSS pixels. */
  width: number;
  height: number;
  dpr: number;
}

/** Waveform columns of the last paints, by clip id and the facts they came from. */
export class WaveCache {
  private now = new Map<string, { key: string; cols: WaveColumns }>();
  private prev = new Map<string, { key: string; cols: WaveColumns }>();

  get(id: string, key: string, make: () => WaveColumns): WaveColumns {
    const hit = this.now.get(id) ?? this.prev.get(id);
    if (hit && hit.key === key) {
      this.now.set(id, hit);
      return hit.cols;
    }
    const cols = make();
    this.now.set(id, { key, cols });
    return cols;
  }

  /** Entries not used since the previous call are dropped. */
  sweep(): void {
    this.prev = this.now;
    this.now = new Map();
  }
}

const WAVE_FILL = "rgba(11,11,19,0.7)";
const WAVE_FILL_TAIL = "rgba(128,132,146,0.5)";
const RADIUS = 10;

function bodyPath(ctx: CanvasRenderingContext2D, r: ClipRect, y: number, h: number): void {
  const w = r.x1 - r.x0;
  const rad = Math.min(RADIUS, w / 2, h / 2);
  const rs = r.cutStart ? 0 : rad;
  const re = r.cutEnd ? 0 : rad;
  const x0 = r.x0;
  const x1 = r.x1;
  ctx.beginPath();
  ctx.moveTo(x0 + rs, y);
  ctx.lineTo(x1 - re, y);
  if (re) ctx.arcTo(x1, y, x1, y + re, re);
  else ctx.lineTo(x1, y);
  ctx.lineTo(x1, y + h - re);
  if (re) ctx.arcTo(x1, y + h, x1 - re, y + h, re);
  else ctx.lineTo(x1, y + h);
  ctx.lineTo(x0 + rs, y + h);
  if (rs) ctx.arcTo(x0, y + h, x0, y + h - rs, rs);
  else ctx.lineTo(x0, y + h);
  ctx.lineTo(x0, y + rs);
  if (rs) ctx.arcTo(x0, y, x0 + rs, y, rs);
  else ctx.lineTo(x0, y);
  ctx.closePath();
}

function isCameraColoured(r: ClipRect): boolean {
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

function inkOf(r: ClipRect, c: ClipColors): string {
  if (r.status === "tail") return c.tailInk;
  return isCameraColoured(r) ? c.cameraInk : c.recorderInk;
}

// 135-degree stripes: 6 px wide every 12 px, measured across the stripes.
function stripes(ctx: CanvasRenderingContext2D, r: ClipRect, y: number, h: number, color: string): void {
  const period = 12 * Math.SQRT2;
  const band = 6 * Math.SQRT2;
  ctx.fillStyle = color;
  ctx.beginPath();
  const start = Math.floor((r.x0 - h) / period) * period;
  for (let x = start; x < r.x1; x += period) {
    ctx.moveTo(x, y + h);
    ctx.lineTo(x + h, y);
    ctx.lineTo(x + h + band, y);
    ctx.lineTo(x + band, y + h);
    ctx.closePath();
  }
  ctx.fill();
}

function waveIcon(ctx: CanvasRenderingContext2D, x: number, y: number): void {
  // A single sine stroke, 10 px wide.
  ctx.beginPath();
  ctx.moveTo(x, y);
  ctx.bezierCurveTo(x + 1.7, y - 4.5, x + 3.3, y - 4.5, x + 5, y);
  ctx.bezierCurveTo(x + 6.7, y + 4.5, x + 8.3, y + 4.5, x + 10, y);
  ctx.stroke();
}

function barsIcon(ctx: CanvasRenderingContext2D, x: number, y: number): void {
  const heights = [3, 7, 10, 6, 3];
  ctx.beginPath();
  heights.forEach((hh, i) => {
    ctx.moveTo(x + i * 2.5, y - hh / 2);
    ctx.lineTo(x + i * 2.5, y + hh / 2);
  });
  ctx.stroke();
}

function paintWave(ctx: CanvasRenderingContext2D, r: ClipRect, cache: WaveCache, res: number, viewW: number): void {
  const faint = r.status !== "locked";
  const top = CLIP_TOP + WAVE_TOP;
  const mid = top + WAVE_H / 2;
  ctx.fillStyle = r.status === "tail" ? WAVE_FILL_TAIL : WAVE_FILL;
  const drawnW = r.x1 - r.x0;
  if (!r.peaks) {
    ctx.globalAlpha = faint ? 0.18 : 0.28;
    ctx.fillRect(Math.max(r.x0, -1), mid - 0.5, Math.min(r.x1, viewW + 1) - Math.max(r.x0, -1), 1);
    return;
  }
  // Columns outside the canvas are not worth computing.
  const visStart = Math.max(r.x0, 0);
  const visEnd = Math.min(r.x1, viewW);
  if (visEnd <= visStart) return;
  const L = Math.max(drawnW, r.w) * res;
  const o = Math.floor((visStart - r.x) * res);
  const count = Math.max(1, Math.ceil((visEnd - visStart) * res));
  const key = r.peaks.id + "|" + Math.round(L * 8) + "|" + o + "|" + count;
  const cols = cache.get(r.id, key, () => waveColumns(r.peaks!, L, o, count, WAVE_H));
  const x0 = r.x + o / res;
  const step = 1 / res;
  const trace = (above: Float32Array, below: Float32Array): void => {
    ctx.beginPath();
    ctx.moveTo(x0, mid - Math.max(0.5, above[0]));
    for (let c = 0; c < count; c++) {
      const yy = mid - Math.max(0.5, above[c]);
      ctx.lineTo(x0 + c * step, yy);
      ctx.lineTo(x0 + (c + 1) * step, yy);
    }
    for (let c = count - 1; c >= 0; c--) {
      const yy = mid + Math.max(0.5, below[c]);
      ctx.lineTo(x0 + (c + 1) * step, yy);
      ctx.lineTo(x0 + c * step, yy);
    }
    ctx.closePath();
    ctx.fill();
  };
  ctx.globalAlpha = faint ? 0.3 : 0.5;
  trace(cols.up, cols.down);
  ctx.globalAlpha = faint ? 0.45 : 0.85;
  trace(cols.body, cols.body);
}

function paintClip(ctx: CanvasRenderingContext2D, r: ClipRect, c: ClipColors, cache: WaveCache, res: number, viewW: number): void {
  const y = CLIP_TOP;
  const h = CLIP_H;
  const base = r.dimmed ? 0.28 : 1;
  ctx.globalAlpha = base;
  bodyPath(ctx, r, y, h);
  ctx.fillStyle = fillOf(r, c);
  ctx.fill();
  if (r.status === "tail") {
    ctx.save();
    ctx.clip();
    stripes(ctx, r, y, h, c.stripe);
    ctx.restore();
    ctx.globalAlpha = base;
    ctx.lineWidth = 1;
    ctx.strokeStyle = c.edge;
    bodyPath(ctx, r, y + 0.5, h - 1);
    ctx.stroke();
  }
  if (r.cutStart || r.cutEnd) {
    // A shade at a cut end says the clip goes on past the view's edge.
    const edge = r.cutStart ? Math.max(r.x0, 0) : Math.min(r.x1, viewW);
    const g = ctx.createLinearGradient(edge, 0, edge + (r.cutStart ? 12 : -12), 0);
    g.addColorStop(0, "rgba(0,0,0,0.28)");
    g.addColorStop(1, "rgba(0,0,0,0)");
    ctx.fillStyle = g;
    ctx.fillRect(r.cutStart ? edge : edge - 12, y, 12, h);
    if (r.cutStart && r.cutEnd) {
      const e2 = Math.min(r.x1, viewW);
      const g2 = ctx.createLinearGradient(e2, 0, e2 - 12, 0);
      g2.addColorStop(0, "rgba(0,0,0,0.28)");
      g2.addColorStop(1, "rgba(0,0,0,0)");
      ctx.fillStyle = g2;
      ctx.fillRect(e2 - 12, y, 12, h);
    }
  }

  ctx.globalAlpha = base;
  paintWave(ctx, r, cache, res, viewW);
  ctx.globalAlpha = base;

  const ink = inkOf(r, c);
  const left = Math.max(r.x0, 0) + 8;
  let right = Math.min(r.x1, viewW) - 8;
  const textY = y + 12;
  if (right - left > 10) {
    // Marks sit at the right of the name band.
    ctx.fillStyle = ink;
    ctx.strokeStyle = ink;
    ctx.lineWidth = 1.4;
    ctx.textBaseline = "middle";
    const marks: string[] = [];
    if (r.channels) marks.push(r.channels + "ch");
    if (r.tc) marks.push("TC");
    ctx.font = `700 9.5px ${c.font}`;
    ctx.textAlign = "right";
    for (const m of marks) {
      const mw = ctx.measureText(m).width;
      if (right - mw < left) break;
      ctx.fillText(m, right, textY);
      right -= mw + 6;
    }
    if ((r.status === "review" || r.status === "tail") && right - 10 >= left) {
      if (r.status === "review") waveIcon(ctx, right - 10, textY);
      else barsIcon(ctx, right - 10, textY);
      right -= 16;
    }
    if (r.showName && right - left > 8) {
      ctx.font = `600 11px ${c.font}`;
      ctx.textAlign = "left";
      const name = r.clip.name ?? "";
      const room = right - left;
      if (ctx.measureText(name).width <= room) ctx.fillText(name, left, textY);
      else {
        ctx.save();
        ctx.beginPath();
        ctx.rect(left, y, room, 20);
        ctx.clip();
        ctx.fillText(name, left, textY);
        ctx.restore();
      }
    }
  }

  if (r.selected) {
    ctx.globalAlpha = 1;
    ctx.lineWidth = 2;
    ctx.strokeStyle = c.selected;
    bodyPath(ctx, r, y + 1, h - 2);
    ctx.stroke();
  }
  ctx.globalAlpha = 1;
}

/** Paints the lane's clips; the canvas is cleared first. */
export function paintLane(target: PaintTarget, lane: LaneLayout, colors: ClipColors, cache: WaveCache): void {
  const { ctx, width, height, dpr } = target;
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  ctx.clearRect(0, 0, ctx.canvas.width, ctx.canvas.height);
  ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
  const res = Math.min(2, dpr);
  for (const r of lane.rects) paintClip(ctx, r, colors, cache, res, width);
  cache.sweep();
  void height;
}
