// The stylesheet's source: tokens of both themes, contrast, font faces,
// keyframes and the parts the entry stylesheet joins.

import { readdirSync, readFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { describe, expect, it } from "vitest";
import { measure, readThemes } from "../../scripts/contrast.mjs";
import { fontFiles } from "../../scripts/fonts.mjs";

const stylesDir = resolve(__dirname, "..", "..", "src", "styles");
const read = (name: string) => readFileSync(join(stylesDir, name), "utf8");
const partNames = readdirSync(stylesDir).filter((n) => n.endsWith(".css") && n !== "index.css");
const allCss = partNames.map(read).join("\n").replace(/\/\*[\s\S]*?\*\//g, "");
const tokensCss = read("tokens.css");
const themes = readThemes(tokensCss);

/** A token's value with var() references followed, lower case. */
function value(theme: Record<string, string>, token: string): string {
  const v = theme[token];
  const ref = /^var\((--[\w-]+)\)$/.exec(v ?? "");
  return ref ? value(theme, ref[1]) : (v ?? "").toLowerCase();
}

describe("colour tokens", () => {
  // token, dark, light. --fg-faint is one shade further from its surfaces
  // than first drawn (#7c7c7c, #636a78) so tertiary text keeps 4.5:1.
  const table: [string, string, string][] = [
    ["--bg-deep", "#09080f", "#e6e9ef"],
    ["--bg", "#0e0d16", "#eef0f4"],
    ["--bg-raised", "#15141f", "#fbfcfd"],
    ["--bg-hover", "#1c1b29", "#e1e5ec"],
    ["--line", "#ffffff13", "#141a2d1c"],
    ["--line-strong", "#ffffff21", "#141a2d33"],
    ["--grid", "#ffffff09", "#141a2d0d"],
    ["--soft", "#ffffff0d", "#141a2d0b"],
    ["--fg", "#f2f2f2", "#12141b"],
    ["--fg-muted", "#a8a8a8", "#4c5260"],
    ["--fg-faint", "#848484", "#5e6572"],
    ["--signal", "#1f81ff", "#0a6fe8"],
    ["--signal-hi", "#5ba8ff", "#2c84f0"],
    ["--signal-ink", "#fff", "#fff"],
    ["--signal-glow", "#1f81ff59", "#0a6fe838"],
    ["--pink", "#1f81ff", "#1f81ff"],
    ["--pink-glow", "#30a5fb59", "#30a5fb59"],
    ["--camera", "#5ba8ff", "#0a6fe8"],
    ["--recorder", "#8b7cff", "#6450e0"],
    ["--review", "#ffb64a", "#c98a10"],
    ["--tail", "#1a1a1a", "#d9dce3"],
    ["--tail-fg", "#9a9a9a", "#4c5260"],
    ["--success", "#65d98c", "#1f9d55"],
    ["--danger", "#ff6274", "#d6334a"],
    ["--clip-camera", "#5ba8ff", "#8fc1ff"],
    ["--clip-recorder", "#8b7cff", "#b7acff"],
    ["--clip-camera-ink", "#04162e", "#06244f"],
    ["--clip-recorder-ink", "#140c3d", "#1d1366"],
    ["--chrome", "#0a0a0cb8", "#f4f6f9db"],
    ["--side-bg", "#0c0c0cd9", "#f4f6f9f0"],
    ["--ruler-bg", "#0a0a0a99", "#fbfcfdb3"],
    ["--clip-tail-fill", "#121212", "#d9dce3"],
  ];

  it.each(table)("%s is %s in dark and %s in light", (token, dark, light) => {
    expect(value(themes.dark, token)).toBe(dark);
    expect(value(themes.light, token)).toBe(light);
  });

  it("the light theme redefines every colour and elevation of the dark one", () => {
    const lightDeclared = new Set(
      [...tokensCss.slice(tokensCss.indexOf(':root[data-theme="light"]')).matchAll(/(--[\w-]+)\s*:/g)].map((m) => m[1]),
    );
    const colours = Object.keys(themes.dark).filter((k) => /^(#|var\()/.test(themes.dark[k]) || /^--e\d$/.test(k));
    expect(colours.length).toBeGreaterThan(40);
    expect(colours.filter((k) => !lightDeclared.has(k))).toEqual([]);
  });

  it("layout metrics and motion tokens hold their values", () => {
    const d = themes.dark;
    expect([d["--track-h"], d["--header-w"], d["--ruler-h"], d["--topbar-h"], d["--side-w"], d["--orb-room"]]).toEqual([
      "60px", "150px", "34px", "64px", "292px", "84px",
    ]);
    expect([d["--radius"], d["--radius-l"], d["--dur-press"], d["--dur-fast"], d["--dur-menu"]]).toEqual([
      "14px", "18px", "0.14s", "0.16s", "0.2s",
    ]);
    expect(d["--ease-drawer"]).toBe("cubic-bezier(.32, .72, 0, 1)");
    expect(d["--font-display"]).toMatch(/^"Zavaz Orezi", Heebo, Plex,/);
    expect(d["--font-ui"]).toMatch(/^Heebo, Plex, /);
  });
});

describe("contrast of text on its surfaces", () => {
  it("every pair reaches WCAG AA in both themes", () => {
    const rows = measure(tokensCss);
    expect(rows.length).toBeGreaterThan(100);
    expect(rows.filter((r) => !r.ok).map((r) => `${r.theme} ${r.text} on ${r.surface}: ${r.ratio.toFixed(2)}`)).toEqual([]);
  });

  it("catches a text colour below AA (the first-drawn tertiary grey on hover fills)", () => {
    const rows = measure(tokensCss.replace("--fg-faint: #848484;", "--fg-faint: #7c7c7c;"));
    const failed = rows.filter((r) => !r.ok);
    expect(failed.map((r) => `${r.theme} ${r.text} ${r.surface}`)).toContain("dark --fg-faint bg-hover");
    expect(failed.every((r) => r.theme === "dark" && r.text === "--fg-faint")).toBe(true);
  });
});

describe("font faces", () => {
  const faces = [...read("fonts.css").matchAll(/@font-face\s*\{([^}]*)\}/g)].map((m) => {
    const body = m[1];
    const get = (k: string) => new RegExp(`${k}:\\s*([^;]+);`).exec(body)?.[1].trim();
    return {
      family: get("font-family")!.replace(/"/g, ""),
      weight: get("font-weight"),
      display: get("font-display"),
      url: /url\("([^"]+)"\)/.exec(body)![1],
      range: get("unicode-range"),
    };
  });

  it("33 faces: one per served font file, and the Arabic files again as a family of their own; all with swap display", () => {
    expect(faces).toHaveLength(33);
    const arabicAgain = faces.filter((f) => f.family === "Plex Arabic");
    expect(arabicAgain.map((f) => f.url).sort()).toEqual(fontFiles.filter((f) => f.served.startsWith("plex-arabic")).map((f) => `/fonts/${f.served}`).sort());
    // No range: a letter and its marks always come from this one face.
    expect(arabicAgain.every((f) => f.range === undefined)).toBe(true);
    expect(faces.filter((f) => f.family !== "Plex Arabic").map((f) => f.url).sort()).toEqual(fontFiles.map((f) => `/fonts/${f.served}`).sort());
    expect(new Set(faces.map((f) => f.display))).toEqual(new Set(["swap"]));
  });

  it("the display face carries Hebrew in the same heavy letters as Latin", () => {
    const display = faces.filter((f) => f.family === "Zavaz Orezi");
    const hebrew = display.find((f) => f.range?.includes("U+0590-05FF"));
    expect(hebrew?.url).toBe("/fonts/polin-black-hebrew.woff2");
    expect(fontFiles.find((f) => f.served === "polin-black-hebrew.woff2")).toMatchObject({ pkg: "@fontsource/rubik", file: "rubik-hebrew-900-normal.woff2" });
  });

  it.each([
    ["Zavaz Orezi", ["900", "900"]],
    ["Heebo", ["400", "400", "400", "500", "500", "500", "600", "600", "600", "700", "700", "700", "800", "800", "800"]],
    ["JetBrains Mono", ["500", "600"]],
    ["Plex", ["400", "400", "400 500", "500", "500", "600", "600", "600 900", "700 900", "700 900"]],
  ])("%s weights", (family, weights) => {
    expect(faces.filter((f) => f.family === family).map((f) => f.weight).sort()).toEqual(weights);
  });

  it("Heebo's Hebrew files cover the Hebrew block and its marks only; Latin takes the rest", () => {
    const hebrew = faces.filter((f) => f.url.includes("heebo-hebrew"));
    expect(new Set(hebrew.map((f) => f.range))).toEqual(new Set(["U+0590-05FF, U+200C-2010, U+20AA, U+25CC, U+FB1D-FB4F"]));
    expect(faces.filter((f) => /heebo-latin-\d/.test(f.url)).every((f) => f.range === undefined)).toBe(true);
    expect(faces.filter((f) => f.family === "Plex").every((f) => /U\+0600|U\+0400|U\+0460/.test(f.range ?? ""))).toBe(true);
  });

  it("within Heebo, the catch-all Latin face comes before the faces limited to a script", () => {
    const order = faces.filter((f) => f.family === "Heebo" && f.weight === "400").map((f) => f.url);
    expect(order[0]).toBe("/fonts/heebo-latin-400-normal.woff2");
  });
});

describe("motion", () => {
  const defined = new Set([...allCss.matchAll(/@keyframes\s+([\w-]+)/g)].map((m) => m[1]));

  it("every animation the interface names is defined", () => {
    const named = [
      "pill-in", "nudge", "spin", "bob", "pulse", "float1", "float2", "float3", "folders-land", "frame-return",
      "frame-recede", "fade-out", "file-in-1", "file-in-2", "file-in-3", "timeline-settle", "fade-in", "rise-in",
      "drop-in", "slide-in-start", "unroll", "tip-in", "tip-side", "edge-open", "orb-up", "orb-clear", "halo-rise",
      "halo-turn", "label-up", "orb-down", "halo-out", "label-away", "land",
    ];
    expect(named.filter((n) => !defined.has(n))).toEqual([]);
  });

  it("every animation used names a defined keyframe", () => {
    const keywords = /^(none|both|forwards|backwards|infinite|linear|ease|ease-in|ease-out|ease-in-out|alternate|reverse|normal|paused|running|!important)$/;
    const used = new Set<string>();
    for (const m of allCss.matchAll(/animation(?:-name)?\s*:\s*([^;]+);/g)) {
      for (const part of m[1].split(/,(?![^(]*\))/)) {
        for (const word of part.trim().split(/\s+(?![^(]*\))/)) {
          if (keywords.test(word) || /^-?[\d.]+m?s$/.test(word) || /^(var|cubic-bezier|steps)\(/.test(word)) continue;
          used.add(word);
        }
      }
    }
    expect([...used].filter((n) => !defined.has(n))).toEqual([]);
    expect(used.size).toBeGreaterThan(30);
  });

  it("no animation repeats forever: ambient motion plays a few cycles, then holds its frame", () => {
    expect(allCss).not.toMatch(/\binfinite\b/);
    const counts = Object.fromEntries(
      Object.entries(themes.dark).filter(([k]) => k.startsWith("--ambient-")).map(([k, v]) => [k, Number(v)]),
    );
    expect(Object.keys(counts).sort()).toEqual(
      ["--ambient-bob", "--ambient-float", "--ambient-halo", "--ambient-nudge", "--ambient-pulse", "--ambient-spin"],
    );
    // Each plays out within half a minute of the change that started it.
    const cycleSec: Record<string, number> = {
      "--ambient-bob": 1.6, "--ambient-float": 6, "--ambient-halo": 9, "--ambient-nudge": 1.2, "--ambient-pulse": 1.2, "--ambient-spin": 0.7,
    };
    for (const [token, n] of Object.entries(counts)) {
      expect(Number.isInteger(n) && n >= 1, token).toBe(true);
      expect(n * cycleSec[token], token).toBeLessThanOrEqual(30);
      expect(allCss, token).toMatch(new RegExp(`var\\(${token}\\)`));
    }
  });

  it("ambient animations pause while the window holds and are gone when the desktop turns animations off", () => {
    const css = read("motion.css").replace(/\/\*[\s\S]*?\*\//g, "");
    const rule = (selector: string) => new RegExp(`${selector.replace(/[[\]().*]/g, "\\$&")}[^{]*\\{([^}]*)\\}`).exec(css)?.[1] ?? "";
    const ambient = ":is(.folder-card, .drop__arrow, .drop__title.is-importing, .pill__arrow, .spinner)";
    expect(rule(`:root[data-ambient="hold"] ${ambient}`)).toMatch(/animation-play-state: paused/);
    expect(rule(`:root[data-ambient="off"] ${ambient}`)).toMatch(/animation: none/);
    expect(rule(':root[data-ambient="hold"] .orb .orb__halo')).toMatch(/animation-play-state: running, paused/);
  });

  it("a reduced-motion block switches every animation off", () => {
    const block = /@media \(prefers-reduced-motion: reduce\)\s*\{([\s\S]*)\}\s*$/.exec(read("motion.css"))![1];
    expect(block).toMatch(/\*,\s*\*::before,\s*\*::after\s*\{\s*animation: none !important;/);
  });
});

describe("entry stylesheet", () => {
  it("imports every part once, tokens first and motion last", () => {
    const imports = [...read("index.css").matchAll(/@import "\.\/([\w-]+\.css)";/g)].map((m) => m[1]);
    expect([...imports].sort()).toEqual([...partNames].sort());
    expect(imports[0]).toBe("tokens.css");
    expect(imports[imports.length - 1]).toBe("motion.css");
  });

  it("hover styles sit behind a fine-pointer query", () => {
    const outside = allCss.replace(/@media \(hover: hover\) and \(pointer: fine\)\s*\{(?:[^{}]*\{[^{}]*\})*[^{}]*\}/g, "");
    expect(outside).not.toMatch(/:hover/);
  });
});
