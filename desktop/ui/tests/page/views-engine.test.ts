// The window's views over the real engine on the sample shoot (a test host in
// place of the shell): drop the shoot's folders, sync, see the timeline drawn,
// and export for Resolve and Premiere; the files are written, their sync check
// passed, and the FCPXML is valid against the published DTD.

import { execFileSync } from "node:child_process";
import { existsSync, readFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { launchChromium, type Chromium } from "../support/browser";
import { realEngineAvailable, shootFromEnv } from "../support/engine-env";
import { nodeHostPage, type NodeHostPage } from "../support/node-host-page";
import { serveFolder, type StaticServer } from "../support/static-server";
import { animationsDone, pressOrb, shoot } from "../support/window-page";

const dist = resolve(__dirname, "..", "..", "dist");
const dtd = resolve(__dirname, "..", "..", "..", "..", "..", "shared", "dtd", "FCPXMLv1_10.dtd");

describe.skipIf(!process.env.CORVANITE_ENGINE && !realEngineAvailable())("window views over the real engine", () => {
  let browser: Chromium;
  let server: StaticServer;
  let opened: NodeHostPage;
  let saveTo = "";

  beforeAll(async () => {
    [browser, server] = await Promise.all([launchChromium(), serveFolder(dist)]);
    opened = await nodeHostPage(
      browser,
      () => ({
        "plugin:dialog|message": true,
        "plugin:opener|reveal_item_in_dir": null,
        editor_running: false,
      }),
      (page) =>
        page.addInitScript(() => {
          localStorage.setItem("corvanite.lang", "en");
          localStorage.setItem("corvanite.sound", "off");
        }),
    );
    // The save dialog answers with the path the test names next.
    opened.host.invoke = ((invoke) => async (name: string, args?: Record<string, unknown>) =>
      name === "plugin:dialog|save" ? saveTo : invoke(name, args))(opened.host.invoke);
    await opened.page.goto(server.url + "/");
    await opened.page.waitForSelector("#root .shell");
  });
  afterAll(async () => {
    await opened?.close();
    await browser?.close();
    await server?.close();
  });

  it("a dropped shoot syncs and its timeline is drawn", async () => {
    const { page } = opened;
    const shootDir = shootFromEnv();
    await opened.emit("drag-drop", { paths: ["CamA", "CamB", "Zoom", "Tascam"].map((d) => join(shootDir, d)) });
    await page.waitForSelector(".hero[data-part='ready']", { timeout: 300_000 });
    await pressOrb(page);
    await page.waitForSelector(".shell[data-phase='synced']", { timeout: 300_000 });
    await page.waitForSelector(".hero[data-part='result']");
    expect(Number(await page.locator(".hero__figure").innerText())).toBeGreaterThan(0);
    expect(await page.locator(".lane").count()).toBeGreaterThan(2);
    await animationsDone(page);
    await shoot(page, "engine-synced");

    // The shoot's Tascam runs fast and is played from its corrected copy: its
    // details name the drift that was taken out.
    const recorder = page.locator(".lane--audio .clip-label", { hasText: "TASCAM_0001.WAV" }).first();
    const box = (await recorder.boundingBox())!;
    await page.mouse.move(box.x + box.width / 3, box.y + box.height / 2);
    const tip = page.locator(".tooltip");
    await tip.waitFor();
    expect(await tip.locator(".tooltip__name").innerText()).toBe("TASCAM_0001.WAV");
    expect(await tip.locator(".tooltip__meta").innerText()).toMatch(/ · [1-9]\d*\.\d ppm$/);
    await shoot(page, "engine-synced-corrected-recorder");
    await page.mouse.move(5, 5);
  });

  it("exports for Resolve and Premiere: files written, sync check passed, FCPXML valid", async () => {
    const { page } = opened;
    for (const [press, name] of [["[data-action='export']", "shoot_DR.fcpxml"], ["[data-action='save']", "shoot.xml"]] as const) {
      saveTo = join(opened.work, name);
      await pressOrb(page);
      await page.waitForSelector(".export-menu");
      await page.click(press);
      const toast = page.locator(".toast", { hasText: name });
      await toast.waitFor({ timeout: 300_000 });
      const figures = await toast.locator(".toast__figures").innerText();
      expect(figures).toMatch(/^[1-9]\d* pairs? checked · worst error \d+\.\d ms/);
      expect(figures).not.toMatch(/ off\b/);
      expect(await page.locator(".toast[data-kind='error']").count()).toBe(0);
      expect(existsSync(saveTo)).toBe(true);
      expect(readFileSync(saveTo, "utf8")).toMatch(/^<\?xml/);
      await shoot(page, `engine-exported-${name.replace(/\W+/g, "-")}`);
      if (name.endsWith(".fcpxml") && existsSync(dtd)) {
        execFileSync("xmllint", ["--noout", "--dtdvalid", dtd, saveTo], { stdio: "pipe" });
      }
    }
  });
});
