#!/usr/bin/env node
// WCAG contrast of the interface's text colours on the surfaces they sit on,
// computed from the stylesheet's tokens for both themes. Translucent
// surfaces are laid over what lies behind them in the window. Prints one
// line per pair and exits 1 when any pair is below its WCAG AA minimum.
//
//   node scripts/contrast.mjs [path/to/tokens.css]

import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { dirname, join } from 'node:path';

const here = dirname(fileURLToPath(import.meta.url));
export const defaultTokensPath = join(here, '..', 'src', 'styles', 'tokens.css');

const AA_TEXT = 4.5;
const AA_LARGE = 3;

// A surface is a stack of layers, bottom first: [token, opacity].
const deep = [['--bg-deep', 1]];
export const surfaces = {
  'bg-deep': deep,
  bg: [['--bg', 1]],
  'bg-raised': [['--bg-raised', 1]],
  'bg-hover': [['--bg-hover', 1]],
  'side panel': [...deep, ['--side-bg', 1]],
  'top bar': [...deep, ['--chrome', 1]],
  ruler: [['--bg', 1], ['--ruler-bg', 1]],
  sheet: [...deep, ['--bg-raised', 0.72]],
  'sheet (opaque)': [...deep, ['--bg-raised', 0.97]],
  toast: [...deep, ['--bg-hover', 0.7]],
  'toast (opaque)': [...deep, ['--bg-hover', 0.96]],
  'review chip': [['--bg-raised', 1], ['--review', 0.14]],
  'ok chip': [['--bg-raised', 1], ['--success', 0.14]],
};

const everySurface = Object.keys(surfaces).filter((s) => !s.endsWith('chip'));
const panelSurfaces = ['bg-deep', 'bg', 'bg-raised', 'bg-hover', 'side panel', 'sheet', 'sheet (opaque)'];

// [text token, surfaces, minimum, where it is used]
export const pairs = [
  ['--fg', everySurface, AA_TEXT, 'text'],
  ['--fg-muted', everySurface, AA_TEXT, 'secondary text'],
  ['--fg-faint', everySurface, AA_TEXT, 'tertiary text'],
  ['--signal-text', panelSurfaces, AA_TEXT, 'accent text'],
  ['--review-text', [...panelSurfaces, 'review chip'], AA_TEXT, 'worth-a-look count and chip'],
  ['--success-text', [...panelSurfaces, 'ok chip'], AA_TEXT, 'synced chip'],
  ['--danger-text', panelSurfaces, AA_TEXT, 'error text'],
  ['--signal-ink', [[['--signal-fill', 1]], [['--signal-fill-hi', 1]]], AA_TEXT, 'primary button and orb label'],
  ['--clip-camera-ink', [[['--clip-camera', 1]]], AA_TEXT, 'camera clip name'],
  ['--clip-recorder-ink', [[['--clip-recorder', 1]]], AA_TEXT, 'recorder clip name'],
  ['--clip-review-ink', [[['--review', 1]]], AA_TEXT, 'review clip name'],
  ['--tail-fg', [[['--tail', 1]], [['--clip-tail-fill', 1]]], AA_TEXT, 'not-synced clip name'],
  // Before the sync: the clip's fill at either theme's fade over the lane.
  ['--clip-pending-ink', [0.35, 0.55].flatMap((a) => [[['--bg', 1], ['--clip-camera', a]], [['--bg', 1], ['--clip-recorder', a]]]), AA_TEXT, 'clip name before the sync'],
  ['--signal', ['side panel', 'bg-raised'], AA_LARGE, 'hero figure (large text)'],
];

/** Declarations of `--name: value` inside the first block whose selector matches. */
function block(css, selectorRe) {
  const m = selectorRe.exec(css);
  if (!m) throw new Error(`no block ${selectorRe}`);
  const start = css.indexOf('{', m.index) + 1;
  const end = css.indexOf('}', start);
  const out = {};
  for (const d of css.slice(start, end).replace(/\/\*[\s\S]*?\*\//g, '').matchAll(/(--[\w-]+)\s*:\s*([^;]+);/g)) {
    out[d[1]] = d[2].trim();
  }
  return out;
}

/** The token tables of both themes; light is laid over dark as the cascade does. */
export function readThemes(css) {
  const dark = block(css, /^:root\s*\{/m);
  const light = { ...dark, ...block(css, /^:root\[data-theme="light"\]\s*\{/m) };
  return { dark, light };
}

export function parseHex(text) {
  const m = /^#([0-9a-f]{3,8})$/i.exec(text.trim());
  if (!m || ![3, 4, 6, 8].includes(m[1].length)) throw new Error(`not a hex colour: ${text}`);
  let h = m[1];
  if (h.length <= 4) h = [...h].map((c) => c + c).join('');
  const n = (i) => parseInt(h.slice(i, i + 2), 16);
  return { r: n(0), g: n(2), b: n(4), a: h.length === 8 ? n(6) / 255 : 1 };
}

export function resolve(theme, token, seen = new Set()) {
  if (seen.has(token)) throw new Error(`token cycle at ${token}`);
  const v = theme[token];
  if (v === undefined) throw new Error(`missing token ${token}`);
  const ref = /^var\((--[\w-]+)\)$/.exec(v);
  return ref ? resolve(theme, ref[1], new Set([...seen, token])) : parseHex(v);
}

function over(top, under, opacity = 1) {
  const a = top.a * opacity;
  const mix = (k) => top[k] * a + under[k] * (1 - a);
  return { r: mix('r'), g: mix('g'), b: mix('b'), a: 1 };
}

function luminance(c) {
  const ch = (v) => {
    const s = v / 255;
    return s <= 0.04045 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * ch(c.r) + 0.7152 * ch(c.g) + 0.0722 * ch(c.b);
}

export function contrast(a, b) {
  const [x, y] = [luminance(a), luminance(b)];
  return (Math.max(x, y) + 0.05) / (Math.min(x, y) + 0.05);
}

function surfaceColour(theme, layers) {
  let c = { r: 0, g: 0, b: 0, a: 1 };
  for (const [token, opacity] of layers) c = over(resolve(theme, token), c, opacity);
  return c;
}

/** Every pair in both themes: {theme, text, surface, ratio, min, ok, role}. */
export function measure(css) {
  const rows = [];
  for (const [name, theme] of Object.entries(readThemes(css))) {
    for (const [text, on, min, role] of pairs) {
      for (const s of on) {
        const layers = typeof s === 'string' ? surfaces[s] : s;
        const label = typeof s === 'string' ? s : s.map(([t]) => t).join(' over ');
        const bg = surfaceColour(theme, layers);
        const ratio = contrast(over(resolve(theme, text), bg), bg);
        rows.push({ theme: name, text, surface: label, ratio, min, ok: ratio >= min, role });
      }
    }
  }
  return rows;
}

if (process.argv[1] && fileURLToPath(import.meta.url) === process.argv[1]) {
  const rows = measure(readFileSync(process.argv[2] ?? defaultTokensPath, 'utf8'));
  for (const r of rows) {
    const mark = r.ok ? 'ok  ' : 'FAIL';
    console.log(`${mark} ${r.theme.padEnd(5)} ${r.text.padEnd(18)} on ${r.surface.padEnd(28)} ${r.ratio.toFixed(2).padStart(5)} (min ${r.min})  ${r.role}`);
  }
  const failed = rows.filter((r) => !r.ok);
  for (const theme of ['dark', 'light']) {
    const mine = rows.filter((r) => r.theme === theme);
    const worst = mine.reduce((w, r) => (r.ratio / r.min < w.ratio / w.min ? r : w));
    console.log(`${theme}: ${mine.length} pairs, lowest ${worst.ratio.toFixed(2)} (${worst.text} on ${worst.surface})`);
  }
  console.log(`${rows.length - failed.length} passed, ${failed.length} failed`);
  process.exit(failed.length ? 1 : 0);
}
