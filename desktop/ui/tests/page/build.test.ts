// What `npm run build` leaves in dist/ for the window host to embed.

import { readdirSync, readFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { describe, expect, it } from "vitest";
import { fontFiles } from "../../scripts/fonts.mjs";

const dist = resolve(__dirname, "..", "..", "dist");
const html = () => readFileSync(join(dist, "index.html"), "utf8");

describe("built interface", () => {
  it("the page names one module and one stylesheet by absolute path, and holds no inline script", () => {
    const page = html();
    const scripts = [...page.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script>/g)];
    expect(scripts).toHaveLength(1);
    expect(scripts[0][1]).toMatch(/type="module"/);
    expect(scripts[0][1]).toMatch(/src="\/assets\/index-[\w-]+\.js"/);
    expect(scripts[0][2].trim()).toBe("");
    const sheets = [...page.matchAll(/<link\b[^>]*rel="stylesheet"[^>]*>/g)];
    expect(sheets).toHaveLength(1);
    expect(sheets[0][0]).toMatch(/href="\/assets\/[\w-]+\.css"/);
    expect(page).toMatch(/<html lang="he" dir="rtl">/);
    expect(page).toMatch(/<div id="root"><\/div>/);
    expect(page).not.toMatch(/\son\w+=/);
  });

  it("assets: the module, the stylesheet and six chunks loaded on demand", () => {
    const assets = readdirSync(join(dist, "assets")).sort();
    const entry = html().match(/src="\/assets\/([^"]+)"/)![1];
    const chunks = assets.filter((name) => name.endsWith(".js") && name !== entry);
    expect(chunks.map((name) => name.replace(/-[\w-]{8}\.js$/, "")).sort()).toEqual([
      "app-version",
      "dialogs",
      "opener",
      "restart",
      "updater",
      "window",
    ]);
    expect(assets.filter((name) => name.endsWith(".css"))).toHaveLength(1);
    expect(assets).toHaveLength(8);
    const module = readFileSync(join(dist, "assets", entry), "utf8");
    for (const chunk of chunks) expect(module).toContain(`./${chunk}`);
  });

  it("the 29 font files, byte for byte as their packages ship them", () => {
    const fonts = readdirSync(join(dist, "fonts")).sort();
    expect(fonts).toEqual(fontFiles.map((f) => f.served).sort());
    expect(fonts).toHaveLength(29);
    for (const { served, pkg, file } of fontFiles) {
      const shipped = readFileSync(resolve(__dirname, "..", "..", "node_modules", pkg, "files", file));
      expect(readFileSync(join(dist, "fonts", served)).equals(shipped), served).toBe(true);
    }
  });
});
