// Sync and Export from the keyboard: their shortcuts, shown on the orb; the orb
// reached by Tab before the lane headers, with a focus ring that shows.

import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { pageSuite } from "../support/page-suite";
import { animationsDone, drop, openWindow, runClockUntil, shoot, stopClock } from "../support/window-page";
import { dist, sampleShoot, SHOOT } from "../support/views-shoot";

const suite = pageSuite(dist);

/** What Tab reaches, in order, until the orb (or 60 stops). */
async function tabUntilOrb(page: Page): Promise<string[]> {
  const seen: string[] = [];
  for (let i = 0; i < 60; i++) {
    await page.keyboard.press("Tab");
    const what = await page.evaluate(() => {
      const el = document.activeElement as HTMLElement | null;
      return el?.classList.contains("orb") ? "orb" : el?.classList.contains("lane__head") ? "lane head" : el?.tagName.toLowerCase() ?? "none";
    });
    seen.push(what);
    if (what === "orb") break;
  }
  return seen;
}

describe("keyboard", () => {
  it.each(["en", "he"])("%s: Ctrl+Enter syncs, Ctrl+E opens the export; Tab reaches the orb before any lane header, with a clear ring", async (lang) => {
    const page = await openWindow(suite, sampleShoot(5), { lang, width: 900, height: 600 });
    await drop(page, SHOOT);
    await page.waitForSelector(".hero[data-part='ready']");
    await page.waitForSelector(".orb[data-mode='ready']:not([disabled])");
    expect(await page.locator(".orb").getAttribute("title")).toMatch(/\(Ctrl\+Enter\)$/);
    expect(await page.locator(".orb").getAttribute("aria-keyshortcuts")).toBe("Control+Enter");
    await page.keyboard.press("Control+Enter");
    await page.waitForSelector(".shell[data-phase='synced']", { timeout: 300_000 });
    await page.waitForSelector(".orb[data-mode='export']:not([disabled])");
    expect(await page.locator(".orb").getAttribute("title")).toMatch(/\(Ctrl\+E\)$/);
    await animationsDone(page);

    await page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());
    const order = await tabUntilOrb(page);
    expect(order.at(-1)).toBe("orb");
    expect(order).not.toContain("lane head");
    const ring = await page.locator(".orb").evaluate((el) => {
      const s = getComputedStyle(el);
      return { style: s.outlineStyle, width: parseFloat(s.outlineWidth), color: s.outlineColor };
    });
    expect(ring.style).toBe("solid");
    expect(ring.width).toBeGreaterThanOrEqual(2);
    // The ring is the text colour: near white on the dark theme.
    expect(ring.color).toMatch(/^rgb\((2[0-9]{2}), \1, \1\)$/);
    await shoot(page, `${lang}-orb-focus-ring`);

    await page.keyboard.press("Control+e");
    await page.waitForSelector(".export-menu");
    await page.keyboard.press("Escape");
    await expect.poll(() => page.locator(".export-menu").count()).toBe(0);
    await page.close();
  });

  it("the hover card leaves while the export menu stands over the timeline, and its status line never starts with the separator", async () => {
    const page = await openWindow(suite, sampleShoot(5), { lang: "en", width: 1920, height: 1080 });
    await drop(page, SHOOT);
    await page.waitForSelector(".hero[data-part='ready']");
    await page.keyboard.press("Control+Enter");
    await page.waitForSelector(".orb[data-mode='export']:not([disabled])");
    await animationsDone(page);
    const clip = page.locator(".lane .clip-label", { hasText: "C0004.MP4" }).first();
    const box = (await clip.boundingBox())!;
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    const tip = page.locator(".tooltip");
    await tip.waitFor();
    // Each rendered line of the status, as the browser wrapped it.
    const lines = await tip.locator(".tooltip__status").evaluate((el) => {
      const range = document.createRange();
      range.selectNodeContents(el);
      const text = el.textContent ?? "";
      const starts: string[] = [];
      let lastTop = -1;
      const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        for (let i = 0; i < node.textContent!.length; i++) {
          range.setStart(node, i);
          range.setEnd(node, i + 1);
          const top = Math.round(range.getBoundingClientRect().top);
          if (top > lastTop + 2) {
            starts.push(node.textContent!.slice(i).trimStart());
            lastTop = top;
          }
        }
      }
      return { text, starts };
    });
    expect(lines.text).toMatch(/NOT SYNCED/);
    for (const start of lines.starts) expect(start.startsWith("·")).toBe(false);
    await page.keyboard.press("Control+e");
    await page.waitForSelector(".export-menu");
    await expect.poll(() => tip.count()).toBe(0);
    await page.close();
  });
});

describe("messages and the language", () => {
  it("a message shown before a language switch is read in the new language", async () => {
    const page = await openWindow(suite, sampleShoot(5), { lang: "en", clock: true });
    await drop(page, SHOOT);
    await page.waitForSelector(".hero[data-part='ready']");
    // The page's time moves only as the test moves it from here: the message
    // cannot time out between its showing and its reading, however slow the machine.
    await stopClock(page);
    await page.keyboard.press("Control+Enter");
    const done = page.locator(".toast", { hasText: /files synced/ });
    await runClockUntil(page, async () => (await done.count()) > 0);
    const english = await done.innerText();
    await page.click("[data-action='settings']");
    await page.waitForSelector(".settings-sheet");
    await page.selectOption(".settings-sheet select", "he");
    await expect.poll(() => page.evaluate(() => document.documentElement.lang)).toBe("he");
    const hebrew = await page.locator(".toast").filter({ hasText: /סונכרנו/ }).first().innerText();
    expect(hebrew).not.toBe(english);
    expect(hebrew).toMatch(/[\u0590-\u05ff]/);
    expect(hebrew).not.toMatch(/files synced|\bs\b/);
    // The clock is the browser context's: let it run again for the next page.
    await page.clock.resume();
    await page.close();
  });
});
