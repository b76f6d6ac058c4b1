// The sample shoot synced in the window on Linux, for the plain-export tests:
// the captured lines, the shell's answers (no file manager, no Premiere) and a
// synced project in a language and window size.

import type { Page } from "playwright-core";
import type { FakeHostConfig } from "../../src/platform/fake-host";
import { capture } from "./captures";
import type { PageSuite } from "./page-suite";
import { animationsDone, drop, openWindow, pressOrb } from "./window-page";
import { SHOOT } from "./views-shoot";

export { dist } from "./views-shoot";

export const plainConfig: FakeHostConfig = {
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

export async function synced(suite: PageSuite, lang: string, width: number, height: number): Promise<Page> {
  const page = await openWindow(suite, plainConfig, { lang, theme: "dark", width, height });
  await drop(page, SHOOT);
  await page.waitForSelector(".hero[data-part='ready']");
  await pressOrb(page);
  await page.waitForSelector(".shell[data-phase='synced']", { timeout: 300_000 });
  await page.waitForSelector(".hero[data-part='result']");
  await animationsDone(page);
  return page;
}

export const focusedClass = (page: Page) => page.evaluate(() => (document.activeElement as HTMLElement | null)?.className ?? "");
