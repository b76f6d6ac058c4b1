// The style preview served by Vite and one chromium, started once per test
// file and closed after it; open() shows one view of it in a fresh context.

import { afterAll, beforeAll } from "vitest";
import type { Browser } from "playwright-core";
import { launchChromium, openPreview, startPreview } from "../../preview/serve.mjs";

export function previewSuite() {
  let server: Awaited<ReturnType<typeof startPreview>>;
  let chromium: Awaited<ReturnType<typeof launchChromium>>;
  let browser: Browser;

  beforeAll(async () => {
    server = await startPreview();
    chromium = await launchChromium();
    browser = chromium.browser;
  });

  afterAll(async () => {
    await chromium?.close();
    await server?.close();
  });

  return (query: Record<string, string>, options?: Parameters<typeof openPreview>[3]) => openPreview(browser, server.base, query, options);
}
