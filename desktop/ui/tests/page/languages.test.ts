// The finished window in other languages over the fake shell: the sample
// shoot scanned and synced, then the settings sheet and the export menu, in
// each language's own direction, with no text falling back to the Hebrew base
// and no placeholder left unfilled. Screenshots go to test-results/views.

import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { pageSuite } from "../support/page-suite";
import type { FakeHostConfig } from "../../src/platform/fake-host";
import { capture } from "../support/captures";
import { animationsDone, drop, openWindow, phaseOf, pressOrb, shoot } from "../support/window-page";
import { resolve } from "node:path";

const dist = resolve(__dirname, "..", "..", "dist");
const SHOOT = ["/media/sample-shoot/CamA", "/media/sample-shoot/CamB", "/media/sample-shoot/Zoom", "/media/sample-shoot/Tascam"];

const shootConfig: FakeHostConfig = {
  runs: { scan: [capture("scan")], sync: [capture("sync")], waveform: [capture("waveform")] },
  lineDelayMs: 5,
  answers: { editor_running: false, pick_media: null },
};

const suite = pageSuite(dist);

/** The text a person sees in the window, isolation marks removed. */
const seenText = (page: Page) =>
  page.evaluate(() => document.body.innerText.replace(/[\u2066-\u2069]/g, ""));

const HEBREW = /[\u0590-\u05ff]/;
const PLACEHOLDER = /\{[\p{L}\p{N}_]+\}/u;

describe("the window in other languages", () => {
  // Arabic (the other right-to-left language), one long-word language, one
  // Cyrillic and one CJK language: the scripts and directions that break first.
  it.each([
    ["ar", "rtl"],
    ["de", "ltr"],
    ["ru", "ltr"],
    ["ja", "ltr"],
  ] as const)("%s: synced, settings and export menu in its own words and direction", async (lang, dir) => {
    const page = await openWindow(suite, shootConfig, { lang, theme: "dark" });
    expect(await page.evaluate(() => [document.documentElement.lang, document.documentElement.dir])).toEqual([lang, dir]);
    await animationsDone(page);
    await shoot(page, `${lang}-dark-empty`);
    await drop(page, SHOOT);
    await page.waitForSelector(".hero[data-part='ready']");
    await pressOrb(page);
    await expect.poll(() => phaseOf(page), { timeout: 300_000 }).toBe("synced");
    await page.waitForSelector(".hero[data-part='result']");
    await animationsDone(page);
    await shoot(page, `${lang}-dark-synced`);
    const synced = await seenText(page);

    await pressOrb(page);
    await page.waitForSelector(".export-menu");
    await animationsDone(page);
    await shoot(page, `${lang}-dark-export-menu`);
    const menu = await seenText(page);
    await page.keyboard.press("Escape");
    await expect.poll(() => page.locator(".export-menu").count()).toBe(0);

    await page.click("[data-action='settings']");
    await page.waitForSelector(".settings-sheet");
    await animationsDone(page);
    await shoot(page, `${lang}-dark-settings`);
    // The language list names Hebrew by its own name; nothing else may.
    const settings = (await seenText(page)).replace("עברית", "");

    for (const [where, text] of [["synced", synced], ["export menu", menu], ["settings", settings]]) {
      expect({ where, hebrew: HEBREW.exec(text)?.[0] ?? null }).toEqual({ where, hebrew: null });
      expect({ where, placeholder: PLACEHOLDER.exec(text)?.[0] ?? null }).toEqual({ where, placeholder: null });
    }
    await page.close();
  });
});
