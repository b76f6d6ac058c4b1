// Sync and Export from the keyboard: their shortcuts, shown on the orb; the orb
// reached by Tab before the lane headers, with a focus ring that shows.

import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { pageSuite } from "../support/page-suite";
import { animationsDone, drop, openWindow, shoot } from "../support/window-page";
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
});
