// Screenshots of the editor-facing points (not committed): SHOTS_TAG=before|after.
import { describe, it } from "vitest";
import { mkdirSync } from "node:fs";
import type { Page } from "playwright-core";
import { pageSuite } from "../support/page-suite";
import { capture } from "../support/captures";
import { dist, answers, SHOOT, sampleShoot } from "../support/views-shoot";
import { animationsDone, drop, openWindow, pressOrb } from "../support/window-page";

const tag = process.env.SHOTS_TAG ?? "before";
const out = "/work/shots-editor";
mkdirSync(out, { recursive: true });
const suite = pageSuite(dist);
const sizes = [[1920, 1080], [900, 600]] as const;
const langs = ["en", "he"] as const;
const snap = (page: Page, name: string, lang: string, w: number) => page.screenshot({ path: `${out}/${name}-${lang}-${w}-${tag}.png` });

function oneCamera() {
  const { lines } = capture("scan");
  const final = JSON.parse(lines[lines.length - 1]);
  const inv = final.inventory;
  const cam = inv.devices.find((d: any) => d.kind === "video");
  inv.devices = [cam];
  inv.clips = inv.clips.filter((c: any) => c.deviceId === cam.id);
  inv.files = inv.clips.length; inv.cameras = 1; inv.recorders = 0;
  inv.roots = [inv.roots[0]]; inv.folderCount = 1;
  return { lines: [...lines.slice(0, -1), JSON.stringify(final)] };
}
function emptyScan() {
  const { lines } = capture("scan");
  const final = JSON.parse(lines[lines.length - 1]);
  const inv = final.inventory;
  inv.devices = []; inv.clips = []; inv.files = 0; inv.cameras = 0; inv.recorders = 0;
  inv.roots = ["/media/card/DCIM"]; inv.folderCount = 1;
  inv.messages = [{ code: "still-image", count: 7 }, { code: "metadata-sidecar", count: 2 }];
  inv.skipped = [{ name: "DCIM/IMG_0001.JPG", code: "still-image" }];
  return { lines: [...lines.slice(0, -1), JSON.stringify(final)] };
}

describe("editor shots", () => {
  for (const [w, h] of sizes) for (const lang of langs) {
    it(`one camera ${lang} ${w}`, async () => {
      const page = await openWindow(suite, { runs: { scan: [oneCamera()], waveform: [capture("waveform")], sync: [capture("sync-no-shared")] }, lineDelayMs: 5, answers }, { lang, width: w, height: h });
      await drop(page, [SHOOT[0]]);
      await page.waitForSelector(".hero[data-part='ready']");
      await animationsDone(page);
      await snap(page, "p03-p04-one-camera", lang, w);
      await page.close();
    });
    it(`empty drop ${lang} ${w}`, async () => {
      const page = await openWindow(suite, { runs: { scan: [emptyScan()] }, lineDelayMs: 5, answers }, { lang, width: w, height: h });
      await drop(page, ["/media/card/DCIM"]);
      await page.waitForSelector(".toast");
      await animationsDone(page);
      await snap(page, "p05-empty-drop", lang, w);
      await page.close();
    });
    it(`synced ${lang} ${w}`, async () => {
      const page = await openWindow(suite, sampleShoot(5), { lang, width: w, height: h });
      await drop(page, SHOOT);
      await page.waitForSelector(".hero[data-part='ready']");
      await pressOrb(page);
      await page.waitForSelector(".shell[data-phase='synced']", { timeout: 300_000 });
      await animationsDone(page);
      await page.waitForFunction(() => document.querySelectorAll(".toast").length === 0, null, { timeout: 120_000 });
      await snap(page, "p06-p07-p11-synced", lang, w);
      await page.keyboard.press("Tab");
      await snap(page, "p09-first-tab", lang, w);
      const tail = page.locator(".clip[data-status='tail'], [data-status='tail']").first();
      if (await tail.count()) { await tail.hover({ force: true }).catch(() => {}); await snap(page, "p07-p10-hover", lang, w); }
      await page.close();
    });
  }
});
