// The window's views in chromium over the fake shell replaying captured engine
// lines: from the empty drop zone through a scan and a sync to the synced
// project, a failed sync, a drop while syncing, the export menu and the
// settings sheet; screenshots of every state in both themes and directions.

import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { FakeHostConfig } from "../../src/platform/fake-host";
import { launchChromium, type Chromium } from "../support/browser";
import { capture } from "../support/captures";
import { fakeHostScript } from "../support/page-builds";
import { serveFolder, type StaticServer } from "../support/static-server";
import { drop, engineRuns, openWindow, phaseOf, pressOrb, shoot, type WindowOptions } from "../support/window-page";
import { resolve } from "node:path";

const dist = resolve(__dirname, "..", "..", "dist");
const SHOOT = ["/media/sample-shoot/CamA", "/media/sample-shoot/CamB", "/media/sample-shoot/Zoom", "/media/sample-shoot/Tascam"];

const answers = {
  "plugin:dialog|save": "/exports/Corvanite_sync.xml",
  "plugin:dialog|open": "/exports",
  "plugin:dialog|message": true,
  "plugin:opener|reveal_item_in_dir": null,
  "plugin:window|start_dragging": null,
  editor_running: false,
  send_to_editor: { reject: "PREMIERE_NOT_FOUND" },
  pick_media: null,
};

const sampleShoot = (lineDelayMs = 70): FakeHostConfig => ({
  runs: { scan: [capture("scan")], sync: [capture("sync")], waveform: [capture("waveform")], export: [capture("export")] },
  lineDelayMs,
  answers,
});

let browser: Chromium;
let server: StaticServer;
let fake: string;

beforeAll(async () => {
  [browser, server, fake] = await Promise.all([launchChromium(), serveFolder(dist), fakeHostScript()]);
});
afterAll(async () => {
  await browser?.close();
  await server?.close();
});

const text = (page: Page, selector: string) => page.locator(selector).first().innerText();

/** Adds the sample shoot and syncs it, shooting every state on the way. */
async function addAndSync(page: Page, tag: string) {
  await shoot(page, `${tag}-empty`);
  await drop(page, SHOOT);
  await page.waitForSelector(".drop__title.is-importing");
  await shoot(page, `${tag}-importing`);
  await page.waitForSelector(".hero[data-part='ready']");
  await page.waitForTimeout(1300);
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
    }
    await page.waitForTimeout(40);
  }
  await page.waitForSelector(".hero[data-part='result']");
  await page.waitForTimeout(1500);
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
    const page = await openWindow(browser, server, fake, sampleShoot(), look);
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
      expect(await text(page, ".topbar__counts")).toBe("· 4 folders · 12 files");
      expect(await text(page, ".hero__of")).toBe("of 12");
      expect(await text(page, ".hero__note")).toBe("1 not synced: Sony ILCE-7M3 / CamB 2");
    }

    await pressOrb(page);
    await page.waitForSelector(".export-menu");
    await page.waitForTimeout(600);
    await shoot(page, `${tag}-export-menu`);
    await page.keyboard.press("Escape");
    expect(await page.locator(".export-menu").count()).toBe(0);

    await page.click("[data-action='settings']");
    await page.waitForSelector(".settings-sheet");
    await page.waitForTimeout(700);
    await shoot(page, `${tag}-settings`);
    expect(await page.locator(".orb").getAttribute("class")).toContain("is-covered");
    expect(await page.locator(".workspace").evaluate((el) => (el as HTMLElement).inert)).toBe(true);
    await page.keyboard.press("Escape");
    expect(await page.locator(".settings-sheet").count()).toBe(0);
    await page.close();
  }, 60_000);
});
