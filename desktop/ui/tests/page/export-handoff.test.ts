// After an export, what the user must see stays: the message naming where the
// file and its sound folders went outlives the dialog that explains the
// import, whatever time passes while that dialog is open.

import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { pageSuite } from "../support/page-suite";
import { pressOrb, shoot, stopClock } from "../support/window-page";
import { answers, dist, sampleShoot, syncedProject } from "../support/views-shoot";

const suite = pageSuite(dist);
const calls = (page: Page) => page.evaluate(() => (window as any).__corvaniteFake.calls.map((c: any) => c.name)) as Promise<string[]>;

describe("export hand-off", () => {
  it("the Resolve message stays while the how-to dialog is open, and its usual time after", async () => {
    const page = await syncedProject(suite, { ...sampleShoot(5), answers, holdAnswers: ["plugin:dialog|message"] }, { lang: "en", clock: true });
    await pressOrb(page);
    await page.waitForSelector(".export-menu");
    await page.click("[data-action='export']");
    await expect.poll(() => calls(page), { timeout: 300_000 }).toContain("plugin:dialog|message");
    const message = page.locator(".toast", { hasText: /In DaVinci Resolve.*Folder: / });
    await message.waitFor();
    // A minute with the dialog open: far past the message's own time.
    await stopClock(page);
    await page.clock.runFor(60_000);
    expect(await message.count()).toBe(1);
    await shoot(page, "en-resolve-message-with-dialog");
    await page.evaluate(() => (window as any).__corvaniteFake.release("plugin:dialog|message"));
    await page.clock.runFor(5_000);
    expect(await message.count()).toBe(1);
    await page.clock.runFor(60_000);
    await expect.poll(() => message.count()).toBe(0);
    // The clock is the browser context's: let it run again for the next page.
    await page.clock.resume();
    await page.close();
  });
});

describe("save dialog", () => {
  it("opens in the folder of the last saved export", async () => {
    const saved = "/work/day two/exports/Corvanite_sync.xml";
    const config = { ...sampleShoot(5), answers: { ...answers, "plugin:dialog|save": saved } };
    const page = await syncedProject(suite, config, { lang: "en" });
    const saveCalls = () =>
      page.evaluate(() => (window as any).__corvaniteFake.calls.filter((c: any) => c.name === "plugin:dialog|save").map((c: any) => c.args.options.defaultPath)) as Promise<string[]>;
    for (let i = 1; i <= 2; i++) {
      await pressOrb(page);
      await page.waitForSelector(".export-menu");
      await page.click("[data-action='save']");
      await page.locator(".toast", { hasText: /Saved/ }).nth(i - 1).waitFor({ timeout: 300_000 });
      await expect.poll(saveCalls).toHaveLength(i);
    }
    const [first, second] = await saveCalls();
    expect(first.startsWith("/work/day two/exports")).toBe(false);
    expect(second).toMatch(/^\/work\/day two\/exports\/[^/]+\.xml$/);
    expect(await page.evaluate(() => localStorage.getItem("corvanite.lastSaveDir"))).toBe("/work/day two/exports");
    await page.close();
  });
});
