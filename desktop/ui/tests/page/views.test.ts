// The window's views in chromium over the fake shell replaying captured engine
// lines: from the empty drop zone through a scan and a sync to the synced
// project, the export menu and the settings sheet, a failed sync and a drop
// while syncing; screenshots of every state in both themes and directions.
// (Exports: views-export.test.ts and views-export-errors.test.ts; the orb,
// pointer, top bar and keys: views-controls.test.ts.)

import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { pageSuite } from "../support/page-suite";
import type { FakeHostConfig } from "../../src/platform/fake-host";
import { capture } from "../support/captures";
import { animationsDone, drop, engineRuns, openWindow, phaseOf, pressOrb, release, shoot, type WindowOptions } from "../support/window-page";
import { answers, dist, sampleShoot, SHOOT, text } from "../support/views-shoot";

const suite = pageSuite(dist);

/** Adds the sample shoot and syncs it, shooting every state on the way; the
 * scan and the sync hold before their last line until their picture is taken
 * (`holdLast: ["scan", "sync"]`), however late a busy machine looks. */
async function addAndSync(page: Page, tag: string) {
  await animationsDone(page);
  await shoot(page, `${tag}-empty`);
  // The drop zone's picture fades out above the timeline that replaced it;
  // seen by an observer, since a loaded machine may poll after the fade.
  await page.evaluate(() => {
    const seen = window as unknown as { ghostSeen?: boolean };
    seen.ghostSeen = false;
    new MutationObserver(() => {
      if (document.querySelector(".screen-ghost--drop .drop__frame")) seen.ghostSeen = true;
    }).observe(document.body, { childList: true, subtree: true });
  });
  await drop(page, SHOOT);
  await page.waitForSelector(".drop__title.is-importing");
  await shoot(page, `${tag}-importing`);
  await release(page, "scan");
  await page.waitForSelector(".hero[data-part='ready']");
  expect(await page.evaluate(() => (window as unknown as { ghostSeen?: boolean }).ghostSeen)).toBe(true);
  // A picture in the middle of the change, on purpose before it ends.
  await page.waitForTimeout(250);
  await shoot(page, `${tag}-screen-change`);
  await expect.poll(() => page.locator(".screen-ghost").count(), { timeout: 60_000 }).toBe(0);
  await animationsDone(page);
  await shoot(page, `${tag}-ready`);
  await pressOrb(page);
  await page.waitForSelector(".hero[data-part='progress']");
  const shown: number[] = [];
  let shot = false;
  while ((await phaseOf(page)) === "syncing") {
    const p = await page.locator(".hero .bar__fill").getAttribute("style").catch(() => null);
    if (p) shown.push(Number(/--p:\s*([\d.]+)/.exec(p)?.[1] ?? 0));
    if (!shot && shown.length > 0 && shown[shown.length - 1] > 0.3) {
      await shoot(page, `${tag}-syncing`);
      shot = true;
      await release(page, "sync");
    }
    await page.waitForTimeout(40);
  }
  await page.waitForSelector(".hero[data-part='result']");
  await animationsDone(page);
  await shoot(page, `${tag}-synced`);
  return shown;
}

describe("window views over replayed engine lines", () => {
  const looks: [string, WindowOptions][] = [
    ["en-dark", { lang: "en", theme: "dark" }],
    ["he-light", { lang: "he", theme: "light" }],
    ["en-light", { lang: "en", theme: "light" }],
    ["he-dark", { lang: "he", theme: "dark" }],
  ];

  it.each(looks)("%s: a scan and a sync of the sample shoot take the window from empty to synced", async (tag, look) => {
    const page = await openWindow(suite, { ...sampleShoot(), holdLast: ["scan", "sync"] }, look);
    expect(await page.locator(".drop").count()).toBe(1);
    expect(await page.locator(".orb").getAttribute("data-stage")).toBe("hidden");
    const shown = await addAndSync(page, tag);

    for (let i = 1; i < shown.length; i++) expect(shown[i]).toBeGreaterThanOrEqual(shown[i - 1]);
    expect(await phaseOf(page)).toBe("synced");
    expect((await engineRuns(page)).map((r) => r.command).slice(0, 3)).toEqual(["scan", "waveform", "sync"]);
    expect(await text(page, ".hero__figure")).toBe("11");
    expect(await page.locator(".device").count()).toBe(5);
    expect(await page.locator(".review-toggle b").innerText()).toBe("2");
    if (look.lang === "en") {
      // The engine names a scan of several folders in Hebrew ("4 תיקיות"): the bar says it once, in English.
      expect(await text(page, ".topbar__name")).toBe("4 folders");
      expect(await text(page, ".topbar__counts")).toBe("· 12 files");
      expect(await text(page, ".hero__of")).toBe("of 12");
      expect(await text(page, ".hero__note")).toBe("1 not synced: C0004.MP4");
    }

    await pressOrb(page);
    await page.waitForSelector(".export-menu");
    await animationsDone(page);
    await shoot(page, `${tag}-export-menu`);
    await page.keyboard.press("Escape");
    await expect.poll(() => page.locator(".export-menu").count()).toBe(0);

    await page.click("[data-action='settings']");
    await page.waitForSelector(".settings-sheet");
    await animationsDone(page);
    await shoot(page, `${tag}-settings`);
    expect(await page.locator(".orb").getAttribute("class")).toContain("is-covered");
    expect(await page.locator(".workspace").evaluate((el) => (el as HTMLElement).inert)).toBe(true);
    expect(await page.locator(".toasts").evaluate((el) => (el as HTMLElement).inert)).toBe(true);
    // The colour rows: a swatch opens the palette; a choice is stored at once.
    await page.locator(".colour-row .swatch").first().click();
    await page.waitForSelector(".palette");
    await page.locator(".sheet__body").evaluate((el) => (el.scrollTop = el.scrollHeight));
    await animationsDone(page);
    await shoot(page, `${tag}-settings-colours`);
    await page.locator(".palette [data-label='9']").click();
    await expect.poll(() => page.locator(".palette").count()).toBe(0);
    expect(JSON.parse((await page.evaluate(() => localStorage.getItem("corvanite.clipColors")))!).cams[0]).toBe(9);
    await page.keyboard.press("Escape");
    await expect.poll(() => page.locator(".settings-sheet").count()).toBe(0);
    await page.close();
  });
});

describe("failures and refusals", () => {
  it.each([
    ["en-dark", { lang: "en", theme: "dark" }],
    ["he-light", { lang: "he", theme: "light" }],
  ] as [string, WindowOptions][])("%s: a sync that finds no shared sound shows its mapped error and the failed project", async (tag, look) => {
    const config: FakeHostConfig = {
      runs: { scan: [capture("scan-unrelated")], sync: [capture("sync-no-shared")], waveform: [capture("waveform")] },
      lineDelayMs: 20,
      answers,
    };
    const page = await openWindow(suite, config, look);
    await drop(page, ["/media/sample-shoot/CamB/PRIVATE/M4ROOT/CLIP/C0004.MP4", "/media/sample-shoot/Tascam"]);
    await page.waitForSelector(".hero[data-part='ready']");
    await pressOrb(page);
    await page.waitForSelector(".shell[data-phase='failed']");
    const alert = page.locator(".toast[role='alert']");
    await alert.waitFor();
    const shown = await alert.locator(".toast__text").innerText();
    if (look.lang === "en") expect(shown).toMatch(/^No shared sound between the devices\./);
    expect(await alert.locator(".toast__action").count()).toBe(1);
    // The project stays open and can be synced again.
    expect(await page.locator(".orb").getAttribute("data-mode")).toBe("ready");
    expect(await page.locator(".hero[data-part='ready']").count()).toBe(1);
    await animationsDone(page);
    await shoot(page, `${tag}-error`);
    await page.close();
  });

  it("a drop while a sync runs starts nothing and the sync goes on to its end", async () => {
    // The sync holds before its last line until the drop was refused.
    const page = await openWindow(suite, { ...sampleShoot(60), holdLast: ["sync"] }, { lang: "en" });
    await drop(page, SHOOT);
    await page.waitForSelector(".hero[data-part='ready']");
    await pressOrb(page);
    await page.waitForSelector(".hero[data-part='progress']");
    await page.evaluate(() => (window as any).__corvaniteFake.emit("drag-enter", { paths: [] }));
    await page.waitForSelector(".shell.is-dragging");
    // No invitation to drop while the drop would be refused.
    await expect.poll(() => page.locator(".drop-overlay").count()).toBe(0);
    await drop(page, ["/media/other-day/CamC"]);
    await expect.poll(() => page.locator(".drop-overlay").count()).toBe(0);
    await release(page, "sync");
    await page.waitForSelector(".shell[data-phase='synced']", { timeout: 300_000 });
    const runs = await engineRuns(page);
    expect(runs.filter((r) => r.command === "scan")).toHaveLength(1);
    expect(JSON.stringify(runs)).not.toContain("other-day");
    await page.close();
  });
});
