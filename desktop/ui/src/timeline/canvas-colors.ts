// The stylesheet's clip colours, read once per theme for canvas painting
// (a canvas cannot use CSS variables), and the colour arithmetic pending
// clips need.

export interface ClipColors {
  light: boolean;
  camera: string;
  recorder: string;
  review: string;
  tailFill: string;
  edge: string;
  /** Pending fills: the device colours at part saturation and opacity. */
  pendingCamera: string;
  pendingRecorder: string;
  stripe: string;
  /** Changes whenever any colour does. */
  key: string;
}

export function parseColor(text: string): [number, number, number, number] | null {
  const s = text.trim();
  let m = /^#([0-9a-f]{3,8})$/i.exec(s);
  if (m) {
    let h = m[1];
    if (h.length === 3 || h.length === 4) h = h.split("").map((ch) => ch + ch).join("");
    if (h.length !== 6 && h.length !== 8) return null;
    const n = (i: number): number => parseInt(h.slice(i, i + 2), 16);
    return [n(0), n(2), n(4), h.length === 8 ? n(6) / 255 : 1];
  }
  m = /^rgba?\(([^)]+)\)$/i.exec(s);
  if (m) {
    const p = m[1].split(/[\s,/]+/).filter(Boolean).map(Number);
    if (p.length < 3 || p.some((v) => !Number.isFinite(v))) return null;
    return [p[0], p[1], p[2], p.length > 3 ? p[3] : 1];
  }
  return null;
}

/** `color` with its saturation scaled by `sat` and its opacity by `alpha`. */
export function fadeColor(color: string, sat: number, alpha: number): string {
  const c = parseColor(color);
  if (!c) return color;
  const luma = 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2];
  const mix = (v: number): number => Math.round(luma + (v - luma) * sat);
  return `rgba(${mix(c[0])},${mix(c[1])},${mix(c[2])},${+(c[3] * alpha).toFixed(3)})`;
}

type Lookup = (name: string) => string;

export function clipColors(read: Lookup, light: boolean): ClipColors {
  const v = (name: string, fallback: string): string => read(name).trim() || fallback;
  const camera = v("--clip-camera", light ? "#8fc1ff" : "#5ba8ff");
  const recorder = v("--clip-recorder", light ? "#b7acff" : "#8b7cff");
  const num = (name: string, fallback: number): number => {
    const n = parseFloat(read(name));
    return Number.isFinite(n) ? n : fallback;
  };
  const sat = num("--clip-pending-saturate", light ? 0.7 : 0.5);
  const alpha = num("--clip-pending-opacity", light ? 0.55 : 0.35);
  const colors: Omit<ClipColors, "key"> = {
    light,
    camera,
    recorder,
    review: v("--review", light ? "#c98a10" : "#ffb64a"),
    tailFill: v("--clip-tail-fill", light ? "#d9dce3" : "#121212"),
    edge: v("--line-strong", light ? "#141a2d33" : "#ffffff21"),
    pendingCamera: fadeColor(camera, sat, alpha),
    pendingRecorder: fadeColor(recorder, sat, alpha),
    stripe: v("--clip-stripe", light ? "#141a2d0f" : "#ffffff0d"),
  };
  return { ...colors, key: Object.values(colors).join("|") };
}

/** The colours of the document's current theme. */
export function documentClipColors(el: Element = document.documentElement): ClipColors {
  const style = getComputedStyle(el);
  const light = document.documentElement.getAttribute("data-theme") === "light";
  return clipColors((name) => style.getPropertyValue(name), light);
}
