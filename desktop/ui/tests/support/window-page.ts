// The built window page in chromium over the fake shell, with the language,
// theme and stored settings a test asks for. Screenshots go to test-results/views.

import { mkdirSync } from "node:fs";
import { join, resolve } from "node:path";
import type { Page } from "playwright-core";
import type { FakeHostConfig } from "../../src/platform/fake-host";
import type { PageSuite } from "./page-suite";

export const shotsDir = resolve(__dirname, "..", "..", "test-results", "views");

export interface WindowOptions {
  lang?: string;
  theme?: "dark" | "light";
  storage?: Record<string, string>;
  reducedMotion?: boolean;
  width?: number;
  height?: number;
  /** The browser's user agent, to look like another system (the page reads its OS from it). */
  userAgent?: string;
}

export async function openWindow(
  { browser, server, fake }: PageSuite,
  config: FakeHostConfig,
  options: WindowOptions = {},
): Promise<Page> {
  const page = await browser.context.newPage();
  await page.setViewportSize({ width: options.width ?? 1280, height: options.height ?? 820 });
  if (options.reducedMotion) await page.emulateMedia({ reducedMotion: "reduce" });
  const storage = {
    "corvanite.lang": options.lang ?? "en",
    "corvanite.theme": options.theme ?? "dark",
    "corvanite.sound": "off",
    ...options.storage,
  };
  if (options.userAgent) {
    await page.addInitScript((agent: string) => Object.defineProperty(navigator, "userAgent", { get: () => agent }), options.userAgent);
  }
  await page.addInitScript(`window.__corvaniteFakeConfig = ${JSON.stringify(config)};\n${fake}`);
  await page.addInitScript((entries: Record<string, string>) => {
    localStorage.clear();
    for (const [k, v] of Object.entries(entries)) localStorage.setItem(k, v);
  }, storage);
  await page.goto(server.url + "/");
  await page.waitForSelector("#root .shell");
  await page.evaluate(() => document.fonts.ready);
  return page;
}

export async function shoot(page: Page, name: string): Promise<void> {
  mkdirSync(shotsDir, { recursive: true });
  await page.screenshot({ path: join(shotsDir, `${name}.png`) });
}

/** Sends a drop of these paths, as the shell does. */
export const drop = (page: Page, paths: string[]) =>
  page.evaluate((p) => (window as any).__corvaniteFake.emit("drag-drop", { paths: p }), paths);

/** The engine commands the page ran, in order. */
export const engineRuns = (page: Page) =>
  page.evaluate(() =>
    (window as any).__corvaniteFake.calls
      .filter((c: any) => c.name === "run_engine")
      .map((c: any) => ({ command: c.args.command, job: JSON.parse(c.args.job) })),
  ) as Promise<{ command: string; job: Record<string, unknown> }[]>;

export const phaseOf = (page: Page) => page.locator(".shell").getAttribute("data-phase");

/** Presses the orb once it is shown and clear of its last mode change. */
export async function pressOrb(page: Page): Promise<void> {
  await page.waitForSelector(".orb[data-stage='shown']:not([disabled])");
  await page.waitForTimeout(650);
  await page.click(".orb");
}
