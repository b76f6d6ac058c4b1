// The built window page in chromium over the fake shell, with the language,
// theme and stored settings a test asks for. Screenshots go to test-results/views.

import { mkdirSync } from "node:fs";
import { join, resolve } from "node:path";
import type { Page } from "playwright-core";
import type { FakeHostConfig } from "../../src/platform/fake-host";
import type { PageSuite } from "./page-suite";
import { MODE_SETTLE_MS, PRESS_GAP_MS } from "../../src/app/orb-stage";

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
  /** The page's timers on a clock the test can stop and move on (it runs on its own until paused). */
  clock?: boolean;
}

export async function openWindow(
  { browser, server, fake }: PageSuite,
  config: FakeHostConfig,
  options: WindowOptions = {},
): Promise<Page> {
  const page = await browser.context.newPage();
  await page.setViewportSize({ width: options.width ?? 1280, height: options.height ?? 820 });
  if (options.reducedMotion) await page.emulateMedia({ reducedMotion: "reduce" });
  if (options.clock) await page.clock.install();
  const storage = {
    "corvanite.lang": options.lang ?? "en",
    "corvanite.theme": options.theme ?? "dark",
    "corvanite.sound": "off",
    ...options.storage,
  };
  if (options.userAgent) {
    await page.addInitScript((agent: string) => Object.defineProperty(navigator, "userAgent", { get: () => agent }), options.userAgent);
  }
  await page.addInitScript(watchOrb, true);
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

/**
 * Stops the page's clock (a page opened with `clock`): from here its timers
 * run only as the test moves the clock on, so nothing the page shows can time
 * out however slow the machine. Pausing needs a time still to come: a busy
 * machine may pass the one first read, which is then read again.
 */
export async function stopClock(page: Page): Promise<void> {
  for (let tries = 1; ; tries++) {
    try {
      await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1000));
      return;
    } catch (error) {
      if (tries >= 50 || !String(error).includes("to the past")) throw error;
    }
  }
}

/** Moves the stopped clock on a step at a time until `seen` holds; the steps are the page's time, not the machine's. */
export async function runClockUntil(page: Page, seen: () => Promise<boolean>, stepMs = 50, limitMs = 600_000): Promise<void> {
  for (let ran = 0; !(await seen()); ran += stepMs) {
    if (ran > limitMs) throw new Error(`not seen after ${limitMs} ms of the page's time`);
    await page.clock.runFor(stepMs);
  }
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

/**
 * Keeps in the page when the orb last changed mode and was last pressed, each
 * noted no earlier than the orb notes it: the orb notes a mode change in an
 * effect, which Preact runs in a zero timeout after the next frame or 35 ms,
 * so the mark is taken in a zero timeout after 50 ms. `fresh`: installed
 * before the page's scripts (no change can have been missed), else counted
 * from now.
 */
export function watchOrb(fresh: boolean): void {
  const w = window as unknown as { __orbMarks?: { modeAt: number; pressAt: number; pending: number } };
  if (w.__orbMarks) return;
  const marks = (w.__orbMarks = { modeAt: fresh ? -Infinity : performance.now(), pressAt: -Infinity, pending: 0 });
  new MutationObserver((records) => {
    if (!records.some((r) => (r.target as Element).classList?.contains("orb"))) return;
    marks.pending += 1;
    setTimeout(() =>
      setTimeout(() => {
        marks.modeAt = performance.now();
        marks.pending -= 1;
      }),
    50);
  }).observe(document, { subtree: true, attributes: true, attributeFilter: ["data-mode"] });
  addEventListener("click", (e) => {
    if ((e.target as Element | null)?.closest?.(".orb")) marks.pressAt = performance.now();
  });
}

/** Waits for the page to draw a few frames: what it does on the next frame after an input is done. */
export const frames = (page: Page, count = 2) =>
  page.evaluate(
    (n) =>
      new Promise<void>((resolve) => {
        const next = (left: number) => (left === 0 ? resolve() : requestAnimationFrame(() => next(left - 1)));
        next(n);
      }),
    count,
  );

/**
 * Waits until every animation and transition that runs once has ended (the
 * ambient ones repeat for many seconds and are left running), from two frames
 * on: the frames that start what the last input or event changed.
 */
export async function animationsDone(page: Page): Promise<void> {
  await frames(page);
  await page.waitForFunction(
    () => document.getAnimations().every((a) => a.playState !== "running" || (a.effect?.getComputedTiming().iterations ?? 1) > 1),
    undefined,
    { timeout: 60_000 },
  );
}

/** Presses the orb once it is shown and takes presses: clear of its last mode change and its last press. */
/** Lets the fake shell's held run of `command` end (see the fake host's `holdLast`). */
export async function release(page: Page, command: string): Promise<void> {
  await page.evaluate((c) => (window as any).__corvaniteFake.release(c), command);
}

export async function pressOrb(page: Page): Promise<void> {
  await page.evaluate(watchOrb, false);
  await page.waitForFunction(
    ([settleMs, gapMs]) => {
      const marks = (window as unknown as { __orbMarks: { modeAt: number; pressAt: number; pending: number } }).__orbMarks;
      const now = performance.now();
      return (
        !!document.querySelector(".orb[data-stage='shown']:not([disabled]):not(.is-covered)") &&
        marks.pending === 0 &&
        now - marks.modeAt >= settleMs &&
        now - marks.pressAt >= gapMs
      );
    },
    [MODE_SETTLE_MS, PRESS_GAP_MS] as const,
    { timeout: 120_000 },
  );
  await page.click(".orb");
}
