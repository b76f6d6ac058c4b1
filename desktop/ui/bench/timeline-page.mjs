// Builds the timeline harness with Vite (production build, as the window
// gets it), serves it on the loopback interface and opens Debian's chromium
// through playwright-core. Shared by the benchmark and the screenshot script.

import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { build, preview } from "vite";
import { chromium } from "playwright-core";
import { chromiumArgs, chromiumPath } from "../scripts/chromium.mjs";

export const uiRoot = join(dirname(fileURLToPath(import.meta.url)), "..");

export async function startHarness() {
  const outDir = mkdtempSync(join(tmpdir(), "corvanite-timeline-"));
  await build({
    root: uiRoot,
    configFile: join(uiRoot, "vite.config.ts"),
    logLevel: "error",
    build: { outDir, emptyOutDir: true, minify: process.env.TIMELINE_MINIFY !== "0", rollupOptions: { input: join(uiRoot, "bench", "timeline-harness.html") } },
  });
  const server = await preview({
    root: uiRoot,
    configFile: join(uiRoot, "vite.config.ts"),
    logLevel: "error",
    build: { outDir },
    preview: { host: "127.0.0.1", port: 0, strictPort: false },
  });
  const { port } = server.httpServer.address();
  const browser = await chromium.launch({
    executablePath: chromiumPath,
    args: chromiumArgs,
  });
  return {
    url: (query = {}) => `http://127.0.0.1:${port}/bench/timeline-harness.html?${new URLSearchParams(query)}`,
    browser,
    async close() {
      await browser.close();
      await new Promise((done) => server.httpServer.close(done));
      rmSync(outDir, { recursive: true, force: true });
    },
  };
}

export async function openHarness(h, query = {}, { width = 1280, height = 820, deviceScaleFactor = 1, reducedMotion = false } = {}) {
  const context = await h.browser.newContext({ viewport: { width, height }, deviceScaleFactor, reducedMotion: reducedMotion ? "reduce" : "no-preference" });
  const page = await context.newPage();
  page.on("pageerror", (e) => console.error("page error:", e.message));
  await page.goto(h.url(query));
  await page.waitForSelector("html[data-ready]");
  return { page, close: () => context.close() };
}
