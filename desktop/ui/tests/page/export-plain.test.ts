// The window on Linux as an editor meets it, in English, Hebrew, Arabic and
// Japanese, at the usual size and at 900×600: the export menu leads with what
// works here and says where the file and its sound went; the clips, the export
// menu and undo/redo by keyboard; lanes the Export button never covers, lane
// names shown whole. Screenshots go to test-results/views.

import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { pageSuite } from "../support/page-suite";
import type { FakeHostConfig } from "../../src/platform/fake-host";
import { capture } from "../support/captures";
import { animationsDone, drop, openWindow, pressOrb, shoot } from "../support/window-page";
import { resolve } from "node:path";

const dist = resolve(__dirname, "..", "..", "dist");
const SHOOT = ["/media/sample-shoot/CamA", "/media/sample-shoot/CamB", "/media/sample-shoot/Zoom", "/media/sample-shoot/Tascam"];

const config: FakeHostConfig = {
  runs: { scan: [capture("scan")], sync: [capture("sync")], waveform: [capture("waveform")], export: [capture("export")] },
  lineDelayMs: 5,
  answers: {
    "plugin:dialog|save": "/home/editor/Exports/shoot_sync_FCP.fcpxml",
    "plugin:dialog|message": true,
    "plugin:opener|reveal_item_in_dir": { reject: "no file manager" },
    folder_size: [94_300_000, 1_200_000],
    editor_running: false,
    pick_media: null,
  },
};

const suite = pageSuite(dist);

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

async function synced(lang: string, width: number, height: number): Promise<Page> {
  const page = await openWindow(suite, config, { lang, theme: "dark", width, height });
  await drop(page, SHOOT);
  await page.waitForSelector(".hero[data-part='ready']");
  await pressOrb(page);
  await page.waitForSelector(".shell[data-phase='synced']", { timeout: 300_000 });
  await page.waitForSelector(".hero[data-part='result']");
  await animationsDone(page);
  return page;
}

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

const focusedClass = (page: Page) => page.evaluate(() => (document.activeElement as HTMLElement | null)?.className ?? "");

describe("export, keyboard and layout on Linux", () => {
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

  it.each(["en", "he", "ar", "ja"])("%s: the export menu keeps Tab inside; Escape gives the focus back to the Export button", async (lang) => {
    const page = await synced(lang, 1280, 820);
    await page.locator(".orb").focus();
    await page.keyboard.press("Enter");
    await page.waitForSelector(".export-menu");
    const inside = () => page.evaluate(() => !!document.activeElement?.closest(".export-menu"));
    expect(await inside()).toBe(true);
    const seen = new Set<string>();
    for (let i = 0; i < 7; i++) {
      await page.keyboard.press(i % 3 === 2 ? "Shift+Tab" : "Tab");
      expect(await inside()).toBe(true);
      seen.add(await page.evaluate(() => (document.activeElement as HTMLElement).dataset.action ?? ""));
    }
    expect([...seen].sort()).toEqual(["export", "fcp", "save"]);
    await shoot(page, `plain-${lang}-export-menu-keyboard`);
    await page.keyboard.press("Escape");
    await expect.poll(() => page.locator(".export-menu").count()).toBe(0);
    expect(await focusedClass(page)).toContain("orb");
    await page.close();
  });

  it.each(["en", "he", "ar", "ja"])("%s: Tab reaches the clips; arrows move among them; Delete, undo and redo by keys", async (lang) => {
    const page = await synced(lang, 1280, 820);
    const figure = () => page.locator(".hero__figure").innerText();
    const before = await figure();
    // From the top of the window, Tab alone reaches the clips.
    await page.locator("body").click({ position: { x: 640, y: 5 } });
    for (let i = 0; i < 40 && !(await focusedClass(page)).includes("lanes"); i++) await page.keyboard.press("Tab");
    expect(await focusedClass(page)).toContain("lanes");
    await page.waitForSelector(".clip-focus");
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("ArrowRight");
    await animationsDone(page);
    await shoot(page, `plain-${lang}-clip-focus`);
    const ring = await page.locator(".clip-focus").boundingBox();
    expect(ring!.width).toBeGreaterThan(3);

    await page.keyboard.press("Enter");
    // Selected: a camera clip is ringed in its picture lane and its sound lane.
    await expect.poll(() => page.locator(".clip-ring").count()).toBeGreaterThan(0);
    await page.keyboard.press("Delete");
    await expect.poll(figure, { timeout: 300_000 }).not.toBe(before);
    const removed = await figure();
    await page.keyboard.press("Control+z");
    await expect.poll(figure, { timeout: 300_000 }).toBe(before);
    await page.keyboard.press("Control+Shift+z");
    await expect.poll(figure, { timeout: 300_000 }).toBe(removed);
    await page.keyboard.press("Control+z");
    await expect.poll(figure, { timeout: 300_000 }).toBe(before);
    await page.keyboard.press("Control+y");
    await expect.poll(figure, { timeout: 300_000 }).toBe(removed);
    await page.close();
  });
});

describe("Arabic text", () => {
  it("words with tanween are drawn in the bundled Arabic face alone, marks included", async () => {
    const page = await synced("ar", 1280, 820);
    await page.click("[data-action='settings']");
    await page.waitForSelector(".settings-sheet");
    await animationsDone(page);
    // Every element whose own text holds a tanween mark, and the fonts chromium drew it with.
    const marked = await page.evaluate(() => {
      const out: string[] = [];
      document.querySelectorAll("body *").forEach((el, i) => {
        const own = [...el.childNodes].filter((n) => n.nodeType === 3).map((n) => n.textContent).join("");
        if (/[\u064b-\u064d]/.test(own)) {
          (el as HTMLElement).dataset.probe = String(i);
          out.push(String(i));
        }
      });
      return out;
    });
    expect(marked.length).toBeGreaterThan(0);
    const cdp = await page.context().newCDPSession(page);
    await cdp.send("DOM.enable");
    await cdp.send("CSS.enable");
    const { root } = await cdp.send("DOM.getDocument", { depth: -1 });
    const faces = new Set<string>();
    for (const probe of marked) {
      const { nodeId } = await cdp.send("DOM.querySelector", { nodeId: root.nodeId, selector: `[data-probe="${probe}"]` });
      const { fonts } = await cdp.send("CSS.getPlatformFontsForNode", { nodeId });
      for (const f of fonts) faces.add(f.familyName);
    }
    await shoot(page, "plain-ar-settings-tanween");
    // Latin and digits may come from the Latin face; no Arabic falls to a system font.
    expect([...faces].filter((f) => !/IBM Plex Sans Arabic|Heebo|Rubik|JetBrains Mono/.test(f))).toEqual([]);
    await page.close();
  });
});
