// Waveforms written straight into a pixel band: one vertical span per column
// for the outline (max above the middle, min below) and one for the RMS body,
// blended over each other, with fractional coverage at the span ends. Filling
// thousands of small polygons costs the canvas far more than this.
//
// The band is `width` x `height` device pixels, RGBA, not premultiplied (as
// ImageData holds it); units of the spans are CSS pixels times `dpr`.

export interface WaveInk {
  r: number;
  g: number;
  b: number;
  /** Opacity of the outline and of the body (0..1), already including any dimming. */
  outline: number;
  body: number;
}

export class WaveBand {
  readonly data: Uint8ClampedArray;
  // One word per pixel (RGBA in memory order on the little-endian machines
  // browsers run on): a column writes a word, not four bytes.
  private words: Uint32Array;
  private rowWords: Uint32Array;
  private alpha: Float32Array;

  /** `data`: the pixels to write (an ImageData's), else a buffer of its own. */
  constructor(readonly width: number, readonly height: number, data?: Uint8ClampedArray) {
    this.data = data ?? new Uint8ClampedArray(width * height * 4);
    this.words = new Uint32Array(this.data.buffer, this.data.byteOffset, width * height);
    this.rowWords = new Uint32Array(height);
    this.alpha = new Float32Array(height);
  }

  clear(): void {
    this.data.fill(0);
  }

  /**
   * Device columns [x0, x1): an outline from `mid - up` to `mid + down` and a
   * body from `mid - body` to `mid + body` (device pixels from the band's top).
   */
  column(x0: number, x1: number, mid: number, up: number, down: number, body: number, ink: WaveInk): void {
    const h = this.height;
    const top = Math.max(0, mid - up);
    const bottom = Math.min(h, mid + down);
    const bTop = Math.max(0, mid - body);
    const bBottom = Math.min(h, mid + body);
    const y0 = Math.floor(Math.min(top, bTop));
    const y1 = Math.ceil(Math.max(bottom, bBottom));
    if (y1 <= y0) return;
    const a = this.alpha;
    for (let y = y0; y < y1; y++) {
      const cover = Math.min(y + 1, bottom) - Math.max(y, top);
      const oa = cover > 0 ? ink.outline * cover : 0;
      const bc = Math.min(y + 1, bBottom) - Math.max(y, bTop);
      const ba = bc > 0 ? ink.body * bc : 0;
      a[y] = oa + ba - oa * ba;
    }
    const rgb = (ink.b << 16) | (ink.g << 8) | ink.r;
    const rw = this.rowWords;
    for (let y = y0; y < y1; y++) rw[y] = ((((a[y] * 255 + 0.5) | 0) << 24) | rgb) >>> 0;
    const w = this.words;
    const from = Math.max(0, x0);
    const to = Math.min(this.width, x1);
    for (let x = from; x < to; x++) {
      for (let y = y0, i = y0 * this.width + x; y < y1; y++, i += this.width) w[i] = rw[y];
    }
  }
}
