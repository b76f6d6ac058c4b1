// The sample shoot as the window's view tests replay it over the fake shell:
// the captured scan, sync, waveform and export lines, the shell's answers, and
// a project synced from it.

import type { Page } from "playwright-core";
import type { FakeHostConfig } from "../../src/platform/fake-host";
import { capture } from "./captures";
import type { PageSuite } from "./page-suite";
import { drop, openWindow, pressOrb, type WindowOptions } from "./window-page";
import { resolve } from "node:path";

export const dist = resolve(__dirname, "..", "..", "dist");
export const SHOOT = ["/media/sample-shoot/CamA", "/media/sample-shoot/CamB", "/media/sample-shoot/Zoom", "/media/sample-shoot/Tascam"];

export const answers = {
  "plugin:dialog|save": "/exports/Corvanite_sync.xml",
  "plugin:dialog|open": "/exports",
  "plugin:dialog|message": true,
  "plugin:opener|reveal_item_in_dir": null,
  "plugin:window|start_dragging": null,
  "plugin:window|toggle_maximize": null,
  editor_running: false,
  send_to_editor: { reject: "PREMIERE_NOT_FOUND" },
  pick_media: null,
};

export const sampleShoot = (lineDelayMs = 70): FakeHostConfig => ({
  runs: { scan: [capture("scan")], sync: [capture("sync")], waveform: [capture("waveform")], export: [capture("export")] },
  lineDelayMs,
  answers,
});

export const text = (page: Page, selector: string) => page.locator(selector).first().innerText();

/** The sample shoot added and synced, in English unless told. */
export async function syncedProject(suite: PageSuite, config: FakeHostConfig, look: WindowOptions = { lang: "en" }): Promise<Page> {
  const page = await openWindow(suite, config, look);
  await drop(page, SHOOT);
  await page.waitForSelector(".hero[data-part='ready']");
  await pressOrb(page);
  await page.waitForSelector(".shell[data-phase='synced']", { timeout: 300_000 });
  return page;
}
