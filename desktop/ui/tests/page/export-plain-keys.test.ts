// The window on Linux by keyboard, in English, Hebrew, Arabic and Japanese:
// Tab kept inside the export menu, Tab and arrows among the clips, Delete,
// undo and redo by keys; and Arabic drawn in the bundled face.

import { describe, expect, it } from "vitest";
import { pageSuite } from "../support/page-suite";
import { animationsDone, shoot } from "../support/window-page";
import { dist, focusedClass, synced as syncedIn } from "../support/plain-shoot";

const suite = pageSuite(dist);
const synced = (lang: string, width: number, height: number) => syncedIn(suite, lang, width, height);

describe("keyboard on Linux", () => {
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
