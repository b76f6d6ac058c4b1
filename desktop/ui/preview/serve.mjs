// Serves the style preview through Vite's dev server (the stylesheet's
// imports resolved as the build resolves them, fonts from public/) and opens
// Debian's chromium through playwright-core. Shared by the screenshot script
// and the stylesheet's page tests.

import { join, dirname } from "node:path";
import { fileURLToPath } from "node:url";
import { createServer } from "vite";
import { chromium } from "playwright-core";
import { chromiumArgs, chromiumPath } from "../scripts/chromium.mjs";

export const uiRoot = join(dirname(fileURLToPath(import.meta.url)), "..");

export async function startPreview() {
  const server = await createServer({
    root: uiRoot,
    configFile: false,
    logLevel: "error",
    server: { host: "127.0.0.1", port: 0, strictPort: false, hmr: false, watch: null },
  });
  await server.listen();
  const { port } = server.httpServer.address();
  return { base: `http://127.0.0.1:${port}/preview/index.html`, close: () => server.close() };
}

// playwright-core gives every launch a fresh profile folder of its own.
export async function launchChromium() {
  const browser = await chromium.launch({
    executablePath: chromiumPath,
    args: chromiumArgs,
  });
  return {
    browser,
    close: () => browser.close(),
  };
}

/** Opens the preview with a query and waits for its fonts. */
export async function openPreview(browser, base, query = {}, { reducedMotion = false, width = 1280, height = 820 } = {}) {
  const context = await browser.newContext({
    viewport: { width, height },
    reducedMotion: reducedMotion ? "reduce" : "no-preference",
  });
  const page = await context.newPage();
  await page.goto(`${base}?${new URLSearchParams(query)}`);
  await page.waitForSelector("html[data-ready]");
  return { page, close: () => context.close() };
}
