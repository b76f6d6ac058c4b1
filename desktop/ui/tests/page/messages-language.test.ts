// A message built from several pieces (a saved file, its folder, the sound
// folders beside it with their sizes, the sync check's figures, its button)
// shown before a language switch is read wholly in the new language after it.
// Screenshots go to test-results/views.

import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { pageSuite } from "../support/page-suite";
import { drop, openWindow, pressOrb, runClockUntil, shoot, stopClock } from "../support/window-page";
import { dist, plainConfig } from "../support/plain-shoot";
import { SHOOT } from "../support/views-shoot";
import { en } from "../../src/i18n/tables/en";

const suite = pageSuite(dist);

const FILE = "shoot_sync_FCP.fcpxml";
const seen = (page: Page, selector: string) =>
  page.locator(".toast", { hasText: FILE }).locator(selector).innerText().then((text) => text.replace(/[\u2066-\u2069\u200e\u200f]/g, ""));

/** The English words of the texts the message is built from, placeholders and plural blocks taken out. */
const ENGLISH = [en.exported, en.exportPlain.inFolder, en.exportPlain.soundBeside, en.results.checked]
  .flatMap((text) => text.replace(/\{[^{}]*\{[^{}]*\}[^{}]*\}|\{[^{}]*\}/g, "|").split("|"))
  .concat(["pairs checked", "worst error"])
  .map((words) => words.replace(/[.:·()#]/g, "").trim())
  .filter((words) => words.length >= 4);

describe("messages and the language", () => {
  it.each([
    [1920, 1080],
    [900, 600],
  ])("at %d×%d a saved-file message made in English reads in Hebrew after the switch", async (width, height) => {
    const page = await openWindow(suite, plainConfig, { lang: "en", clock: true, width, height });
    await drop(page, SHOOT);
    await page.waitForSelector(".hero[data-part='ready']");
    await pressOrb(page);
    await page.waitForSelector(".shell[data-phase='synced']", { timeout: 300_000 });
    await pressOrb(page);
    await page.waitForSelector(".export-menu");
    // The page's time moves only as the test moves it from here: the message
    // cannot time out, however slow the machine (nor do animations move once
    // it shows, so none is waited for).
    await stopClock(page);
    await page.click("[data-action='fcp']");
    const saved = page.locator(".toast", { hasText: FILE });
    await runClockUntil(page, async () => (await saved.count()) > 0);
    const english = await seen(page, ".toast__text");
    for (const words of ["Saved", "Folder:", "Sound files beside it", "MB", "pairs checked"]) expect(english).toContain(words);
    await shoot(page, `message-switch-en-${width}x${height}`);

    await page.click("[data-action='settings']");
    await page.waitForSelector(".settings-sheet");
    await page.selectOption(".settings-sheet select", "he");
    await expect.poll(() => page.evaluate(() => document.documentElement.lang)).toBe("he");
    const hebrew = await seen(page, ".toast__text");
    const figures = await seen(page, ".toast__figures");
    expect(hebrew).toMatch(/[\u0590-\u05ff]/);
    expect(figures).toMatch(/[\u0590-\u05ff]/);
    // The user's own names stay; no English word of the message does.
    expect(hebrew).toContain(FILE);
    expect(hebrew).toContain("/home/editor/Exports");
    expect(ENGLISH.filter((words) => hebrew.includes(words) || figures.includes(words))).toEqual([]);
    await shoot(page, `message-switch-he-settings-${width}x${height}`);
    // With time running again the sheet can close; the message is seen behind it.
    await page.clock.resume();
    await page.keyboard.press("Escape");
    await expect.poll(() => page.locator(".settings-sheet").count()).toBe(0);
    await shoot(page, `message-switch-he-${width}x${height}`);
    await page.close();
  });
});
