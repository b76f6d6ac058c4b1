// After an export, what the user must see stays: the message naming where the
// file and its sound folders went outlives the dialog that explains the
// import, whatever time passes while that dialog is open.

import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { pageSuite } from "../support/page-suite";
import { pressOrb, shoot } from "../support/window-page";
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
    await page.clock.pauseAt(await page.evaluate(() => Date.now()));
    await page.clock.runFor(60_000);
    expect(await message.count()).toBe(1);
    await shoot(page, "en-resolve-message-with-dialog");
    await page.evaluate(() => (window as any).__corvaniteFake.release("plugin:dialog|message"));
    await page.clock.runFor(5_000);
    expect(await message.count()).toBe(1);
    await page.clock.runFor(60_000);
    await expect.poll(() => message.count()).toBe(0);
    await page.close();
  });
});
