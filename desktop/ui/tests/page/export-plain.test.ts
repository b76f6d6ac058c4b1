// The window on Linux as an editor meets it, in English, Hebrew, Arabic and
// Japanese, at the usual size and at 900×600: the export menu leads with what
// works here and says where the file and its sound went; lanes the Export
// button never covers, lane names shown whole. (By keyboard:
// export-plain-keys.test.ts.) Screenshots go to test-results/views.

import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { pageSuite } from "../support/page-suite";
import { animationsDone, pressOrb, shoot } from "../support/window-page";
import { dist, synced as syncedIn } from "../support/plain-shoot";

const suite = pageSuite(dist);
const synced = (lang: string, width: number, height: number) => syncedIn(suite, lang, width, height);

const LOOKS = [
  ["en", 1280, 820],
  ["he", 1280, 820],
  ["ar", 1280, 820],
  ["ja", 1280, 820],
  ["en", 900, 600],
  ["he", 900, 600],
  ["ar", 900, 600],
  ["ja", 900, 600],
] as const;

/** Tops of the lanes whose shown part (inside the scrolled lane area) a box overlaps. */
const lanesUnder = (page: Page, selector: string) =>
  page.evaluate((sel) => {
    const box = document.querySelector(sel)!.getBoundingClientRect();
    const area = document.querySelector(".lanes")!.getBoundingClientRect();
    return [...document.querySelectorAll(".lane")]
      .map((lane) => lane.getBoundingClientRect())
      .map((r) => ({ left: r.left, right: r.right, top: Math.max(r.top, area.top), bottom: Math.min(r.bottom, area.bottom) }))
      .filter((r) => r.bottom > r.top)
      .filter((r) => r.left < box.right && r.right > box.left && r.top < box.bottom && r.bottom > box.top)
      .map((r) => Math.round(r.top));
  }, selector);

describe("export and layout on Linux", () => {
  it.each(LOOKS)("%s at %d×%d: lanes clear of the Export button, names whole, the menu leads with what works here", async (lang, width, height) => {
    const page = await synced(lang, width, height);
    const tag = `plain-${lang}-${width}x${height}`;
    await shoot(page, `${tag}-synced`);

    // Neither at the top nor scrolled to the end does the button sit on a lane.
    expect(await lanesUnder(page, ".orb")).toEqual([]);
    await page.locator(".lanes").evaluate((el) => (el.scrollTop = el.scrollHeight));
    await page.waitForFunction(() => {
      const lanes = document.querySelector(".lanes")!;
      return lanes.scrollTop + lanes.clientHeight >= lanes.scrollHeight - 1;
    });
    await animationsDone(page);
    expect(await lanesUnder(page, ".orb")).toEqual([]);
    await shoot(page, `${tag}-scrolled`);

    // Every lane's name shows whole, inside the window.
    const names = await page.locator(".lane__name").evaluateAll((els) =>
      els.map((el) => {
        const r = el.getBoundingClientRect();
        // A hidden third line would add a whole line (14 px); glyphs may overhang by a pixel or two.
        return { text: el.textContent, cut: el.scrollHeight > el.clientHeight + 7 || el.scrollWidth > el.clientWidth + 1, inside: r.left >= 0 && r.right <= innerWidth };
      }),
    );
    expect(JSON.stringify(names.filter((n) => n.cut || !n.inside))).toBe("[]");

    await pressOrb(page);
    await page.waitForSelector(".export-menu");
    await animationsDone(page);
    await shoot(page, `${tag}-export-menu`);
    expect(await page.locator(".export-row").evaluateAll((rows) => rows.map((r) => (r as HTMLElement).dataset.target))).toEqual(["resolve", "fcp", "premiere"]);
    expect(await page.locator(".export-menu [data-action='send']").count()).toBe(0);
    expect(await page.locator(".export-menu__hint").getAttribute("data-hint")).toBe("missing");

    // Final Cut Pro: saved; the toast says where the file and its sound went.
    await page.click("[data-action='fcp']");
    const toast = page.locator(".toast", { hasText: "shoot_sync_FCP.fcpxml" });
    await toast.waitFor({ timeout: 300_000 });
    const said = (await toast.locator(".toast__text").innerText()).replace(/[\u2066-\u2069]/g, "");
    expect(said).toContain("/home/editor/Exports");
    expect(said).toContain("shoot_sync_FCP_media");
    expect(said).toContain("shoot_sync_FCP_mic");
    const job = await page.evaluate(() =>
      JSON.parse((window as any).__corvaniteFake.calls.filter((c: any) => c.name === "run_engine" && c.args.command === "export")[0].args.job),
    );
    expect(job).toMatchObject({ target: "fcp", outPath: "/home/editor/Exports/shoot_sync_FCP.fcpxml" });
    await animationsDone(page);
    await shoot(page, `${tag}-saved`);

    // No file manager: the reveal says where the file is.
    await toast.locator(".toast__action").click();
    await page.locator(".toast[data-kind='warn']", { hasText: "/home/editor/Exports" }).waitFor();
    await animationsDone(page);
    await shoot(page, `${tag}-reveal-failed`);
    await page.close();
  });

});
