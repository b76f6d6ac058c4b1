// The window's controls in chromium over the fake shell replaying captured
// engine lines: the orb's label fitting, the pointer parallax, reduced
// motion, the top bar as the window's handle, New project and its undo, and
// the timeline's keys behind a sheet.

import { describe, expect, it } from "vitest";
import { pageSuite } from "../support/page-suite";
import { animationsDone, drop, frames, openWindow, phaseOf, pressOrb, runClockUntil, shoot, stopClock } from "../support/window-page";
import { dist, sampleShoot, SHOOT, syncedProject, text } from "../support/views-shoot";

const suite = pageSuite(dist);

describe("action orb", () => {
  it("a long word shrinks the label in half pixels to fit, never below 11 px", async () => {
    const page = await openWindow(suite, sampleShoot(5), { lang: "ru" });
    await drop(page, SHOOT);
    await page.waitForSelector(".orb[data-mode='ready'][data-stage='shown'] .orb__label:not([data-fitting])");
    const label = page.locator(".orb__label");
    const size = parseFloat(await label.evaluate((el) => getComputedStyle(el).fontSize));
    expect(size).toBeLessThan(15);
    expect(size).toBeGreaterThanOrEqual(11);
    expect(size * 2 % 1).toBe(0);
    expect(await label.evaluate((el) => el.scrollWidth)).toBeLessThanOrEqual(86);
    await shoot(page, "ru-dark-ready-orb");
    await page.close();
  });
});

describe("pointer parallax", () => {
  it.each([[false, "0.250"], [true, null]] as const)("reduced motion %s: the folders lean to %s", async (reducedMotion, px) => {
    const page = await openWindow(suite, sampleShoot(5), { lang: "en", reducedMotion });
    await page.mouse.move(960, 410);
    await page.mouse.move(960, 615);
    // The lean is written on the next frame after a move.
    await frames(page);
    const lean = await page.locator(".drop__folders").evaluate((el) => [
      (el as HTMLElement).style.getPropertyValue("--px") || null,
      (el as HTMLElement).style.getPropertyValue("--py") || null,
    ]);
    expect(lean).toEqual(px ? [px, "0.250"] : [null, null]);
    await page.close();
  });
});

describe("reduced motion", () => {
  it("no picture of the previous screen, one still frame of blocks, the orb in at once", async () => {
    const page = await openWindow(suite, sampleShoot(60), { lang: "en", reducedMotion: true, clock: true });
    // The orb's stages on the page's own clock, which moves only as the test
    // moves it: an entrance shorter than the full one took the reduced path,
    // however slow the machine.
    await page.evaluate(() => {
      const seen: [string, number][] = ((window as any).__orbStages = []);
      new MutationObserver((records) => {
        for (const r of records) seen.push([(r.target as HTMLElement).dataset.stage ?? "", performance.now()]);
      }).observe(document.body, { subtree: true, attributes: true, attributeFilter: ["data-stage"] });
    });
    await stopClock(page);
    await drop(page, SHOOT);
    await runClockUntil(page, async () => (await page.locator(".hero[data-part='ready']").count()) > 0);
    expect(await page.locator(".screen-ghost").count()).toBe(0);
    await runClockUntil(page, async () => (await page.locator(".orb[data-stage='shown']").count()) > 0);
    const stages: [string, number][] = await page.evaluate(() => (window as any).__orbStages);
    const at = (stage: string) => stages.find(([s]) => s === stage)?.[1] ?? NaN;
    expect(at("shown") - at("entering")).toBeLessThan(950);
    // The clock is the browser context's: let it run again for the rest and the next page.
    await page.clock.resume();
    // Every frame the blocks showed, as the page saw them: a busy machine may
    // end the sync before a look from outside comes in.
    await page.evaluate(() => {
      const frames: string[] = ((window as any).__blockFrames = []);
      new MutationObserver(() => {
        const blocks = document.querySelector(".blocks");
        if (!blocks) return;
        const frame = [...blocks.children].map((c) => (c as HTMLElement).dataset.c).join("");
        if (frames[frames.length - 1] !== frame) frames.push(frame);
      }).observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ["data-c"] });
    });
    await pressOrb(page);
    await page.waitForSelector(".shell[data-phase='synced']", { timeout: 300_000 });
    const drawn: string[] = await page.evaluate(() => (window as any).__blockFrames.filter((f: string) => /[1-9]/.test(f)));
    // Still: the one frame drawn stayed while the sync ran on; no ambient motion at all.
    expect(drawn).toHaveLength(1);
    expect(await page.evaluate(() => document.documentElement.dataset.ambient)).toBe("off");
    await page.close();
  });
});

describe("top bar", () => {
  it("moves the window from its empty part, maximises on a double press, and leaves its buttons alone", async () => {
    const page = await openWindow(suite, sampleShoot(5), { lang: "en" });
    const calls = () => page.evaluate(() => (window as any).__corvaniteFake.calls.map((c: any) => c.name).filter((n: string) => n.startsWith("plugin:window")));
    await page.click("[data-action='settings']");
    await page.waitForSelector(".settings-sheet");
    await page.keyboard.press("Escape");
    await expect.poll(() => page.locator(".settings-sheet").count()).toBe(0);
    expect(await calls()).toEqual([]);
    const bar = await page.locator(".topbar").boundingBox();
    await page.mouse.dblclick(bar!.x + bar!.width / 2, bar!.y + bar!.height / 2);
    await expect.poll(async () => (await calls()).sort(), { timeout: 60_000 }).toEqual(["plugin:window|start_dragging", "plugin:window|toggle_maximize"]);
    await page.close();
  });

  it("New project empties the window and its toast's undo brings the project back; a cancelled picker changes nothing", async () => {
    const page = await openWindow(suite, sampleShoot(5), { lang: "en" });
    await page.click("[data-action='add-media']");
    const picks = () => page.evaluate(() => (window as any).__corvaniteFake.calls.filter((c: any) => c.name === "pick_media").map((c: any) => c.args));
    await expect.poll(picks, { timeout: 60_000 }).toHaveLength(1);
    await frames(page);
    expect(await phaseOf(page)).toBe("empty");
    expect(await page.locator(".toast").count()).toBe(0);
    await drop(page, SHOOT);
    await page.waitForSelector(".hero[data-part='ready']");
    await animationsDone(page);
    await page.getByRole("button", { name: "New project" }).click();
    await page.waitForSelector(".drop");
    expect(await phaseOf(page)).toBe("empty");
    await animationsDone(page);
    await page.locator(".toast", { hasText: "Project closed" }).getByRole("button", { name: "Undo" }).click();
    await page.waitForSelector(".hero[data-part='ready']");
    expect(await phaseOf(page)).toBe("ready");
    expect(await text(page, ".topbar__counts")).toBe("· 12 files");
    expect(await picks()).toEqual([{ title: "Add media" }]);
    await page.close();
  });
});

describe("timeline keys behind a sheet", () => {
  it("Delete removes nothing while the settings or the updates sheet is open, and works again once it closes", async () => {
    const page = await syncedProject(suite, sampleShoot(5));
    const synced = await text(page, ".hero__figure");
    await page.locator(".lane__head").first().click();
    await page.waitForSelector(".lane__head.is-selected");
    const toasts = () => page.locator(".toast__text").allInnerTexts();
    const before = await toasts();
    await page.click("[data-action='settings']");
    await page.waitForSelector(".settings-sheet");
    await page.keyboard.press("Delete");
    await page.getByRole("button", { name: "Open", exact: true }).click();
    await page.waitForSelector(".updates-sheet, .sheet:not(.settings-sheet)");
    await page.keyboard.press("Delete");
    await page.keyboard.press("Control+z");
    await page.waitForTimeout(300);
    // No removal, no undo: no toast that was not there before.
    expect((await toasts()).filter((x) => !before.includes(x))).toEqual([]);
    await page.keyboard.press("Escape");
    await expect.poll(() => page.locator(".sheet").count()).toBe(0);
    expect(await text(page, ".hero__figure")).toBe(synced);
    await page.keyboard.press("Delete");
    await expect.poll(() => text(page, ".hero__figure"), { timeout: 300_000 }).not.toBe(synced);
    await page.close();
  });
});
