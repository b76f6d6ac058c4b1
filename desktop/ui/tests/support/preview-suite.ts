// The style preview served by Vite and one chromium, started once per test
// file and closed after it. open() shows one view of it in a new page of a
// context kept for the file: its cache spares every later view the preview's
// load (about half of a view's time); `fresh` opens a context of its own.

import { afterAll, beforeAll } from "vitest";
import type { Browser, BrowserContext } from "playwright-core";
import { launchChromium, openPreview, startPreview } from "../../preview/serve.mjs";

export interface PreviewOptions {
  reducedMotion?: boolean;
  width?: number;
  height?: number;
  fresh?: boolean;
}

export function previewSuite() {
  let server: Awaited<ReturnType<typeof startPreview>>;
  let chromium: Awaited<ReturnType<typeof launchChromium>>;
  let browser: Browser;
  let shared: BrowserContext | undefined;

  beforeAll(async () => {
    server = await startPreview();
    chromium = await launchChromium();
    browser = chromium.browser;
  });

  afterAll(async () => {
    await chromium?.close();
    await server?.close();
  });

  return async (query: Record<string, string>, { fresh = false, ...look }: PreviewOptions = {}) => {
    if (fresh) return openPreview(browser, server.base, query, look);
    shared ??= await browser.newContext();
    const page = await shared.newPage();
    await page.setViewportSize({ width: look.width ?? 1280, height: look.height ?? 820 });
    await page.emulateMedia({ reducedMotion: look.reducedMotion ? "reduce" : "no-preference" });
    await page.goto(`${server.base}?${new URLSearchParams(query)}`);
    await page.waitForSelector("html[data-ready]");
    return { page, close: () => page.close() };
  };
}
