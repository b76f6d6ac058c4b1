// What the window tells after a drop and a sync, in one language, over the
// fake shell: the story the results tests tell in each of theirs (see
// results.test.ts).

import type { Page } from "playwright-core";
import { expect } from "vitest";
import { projectText } from "../../src/controller/project-memory";
import type { FakeHostConfig, FakeRun } from "../../src/platform/fake-host";
import type { InventorySummary, TimelineModel } from "../../src/store/model";
import { capture, finalOf } from "./captures";
import { state } from "./fixtures";
import type { PageSuite } from "./page-suite";
import { animationsDone, drop, openWindow, phaseOf, pressOrb, shoot } from "./window-page";
import { SHOOT } from "./views-shoot";

const scan = finalOf("scan") as { reportPath: string; inventory: InventorySummary };
const synced = finalOf("sync") as { resultPath: string; timeline: TimelineModel };

/** A sync slow enough for a time-left estimate (70 lines, about 20 s). */
const slowShoot: FakeHostConfig = {
  runs: { scan: [capture("scan")], sync: [capture("sync")], waveform: [capture("waveform")] },
  lineDelayMs: 280,
  answers: { editor_running: false, pick_media: null },
};

/** A scan that found one camera file only. */
const camera = scan.inventory.clips[0];
const oneFile: FakeRun = {
  lines: [
    JSON.stringify({
      ...scan,
      inventory: {
        ...scan.inventory,
        roots: ["/media/one"],
        folderCount: 1,
        files: 1,
        cameras: 1,
        recorders: 0,
        clips: [camera],
        devices: scan.inventory.devices.filter((d) => d.id === camera.deviceId).map((d) => ({ ...d, count: 1 })),
      },
    }),
  ],
};

const texts = (page: Page, selector: string) => page.locator(selector).allInnerTexts();
const noMarks = (list: string[]) => list.map((s) => s.replace(/[\u2066-\u2069]/g, ""));
/** Results by file, time left, a lone file, a failure, a stop and the last project, in one language. */
export async function resultsStory(suite: PageSuite, lang: string): Promise<void> {
  // A sync of the sample shoot: time left while it runs, then the list.
  const page = await openWindow(suite, slowShoot, { lang });
  await drop(page, SHOOT);
  await page.waitForSelector(".hero[data-part='ready']");
  await pressOrb(page);
  await page.waitForSelector(".hero__left", { timeout: 300_000 });
  await shoot(page, `results-${lang}-time-left`);
  await expect.poll(() => phaseOf(page), { timeout: 300_000 }).toBe("synced");
  await page.waitForSelector(".results");
  await animationsDone(page);
  await shoot(page, `results-${lang}-list`);
  expect(noMarks(await texts(page, ".results__group[data-part='not-synced'] .results__name"))).toEqual(["C0004.MP4"]);
  expect(noMarks(await texts(page, ".hero[data-part='result'] .hero__note"))[0]).toContain("C0004.MP4");
  expect(noMarks(await texts(page, ".results__group[data-part='review'] .results__name"))).toEqual(["MVI_0004.MOV", "C0005.MP4"]);
  // The unreadable camera file is named first among the skipped ones.
  const skipped = noMarks(await texts(page, ".results__group[data-part='skipped'] .results__name"));
  expect(skipped[0]).toBe("CamA/DCIM/100CANON/MVI_0005.MOV");
  expect(skipped).toHaveLength(7);
  // Every entry has its reason in words: no code shows.
  for (const why of await texts(page, ".results__why")) expect(why).not.toMatch(/[A-Z]{2,}_[A-Z]/);

  // A synced clip's hover card says what its figure is.
  await page.hover(".clip-label >> nth=0", { force: true });
  const status = page.locator(".tooltip__status");
  await status.waitFor();
  const said = (await status.innerText()).replace(/[\u2066-\u2069]/g, "");
  expect(said).toMatch(/\d+\D+6/); // the match figure, then the least accepted
  expect(said).not.toMatch(/· \d+$/);
  await animationsDone(page);
  await shoot(page, `results-${lang}-hover`);
  await page.mouse.move(5, 700);

  // A "worth a look" entry zooms the timeline to its clip.
  const before = await texts(page, ".ruler__label");
  await page.click(".results__group[data-part='review'] .results__item >> nth=0");
  await expect.poll(() => texts(page, ".ruler__label")).not.toEqual(before);
  await animationsDone(page);
  await shoot(page, `results-${lang}-focused`);
  await page.close();

  // One file: told before Sync. Then a scan the shell could not start: the reinstall text.
  const lone = await openWindow(suite, { runs: { scan: [oneFile, { lines: [], rejectWith: "ENGINE_RUNTIME_MISSING: engine not found" }], waveform: [capture("waveform")] }, answers: { pick_media: null } }, { lang });
  await drop(lone, ["/media/one"]);
  await lone.waitForSelector(".hero[data-part='ready'] .hero__note--warn");
  await animationsDone(lone);
  await shoot(lone, `results-${lang}-one-file`);
  await drop(lone, ["/media/two"]);
  const failure = lone.locator(".toast[data-kind='error']");
  await failure.waitFor();
  const engineText = await lone.evaluate(() => document.documentElement.lang);
  expect(engineText).toBe(lang);
  expect(await failure.innerText()).not.toContain("ENGINE_RUNTIME_MISSING");
  await animationsDone(lone);
  await shoot(lone, `results-${lang}-engine-missing`);
  await lone.close();

  // A stopped sync says so.
  const stop = await openWindow(suite, slowShoot, { lang });
  await drop(stop, SHOOT);
  await stop.waitForSelector(".hero[data-part='ready']");
  await pressOrb(stop);
  await stop.waitForSelector(".hero[data-part='progress']");
  await pressOrb(stop);
  await expect.poll(() => phaseOf(stop), { timeout: 300_000 }).toBe("ready");
  await stop.locator(".toast").last().waitFor();
  await animationsDone(stop);
  await shoot(stop, `results-${lang}-stopped`);
  await stop.close();

  // The last synced project comes back after a restart when its files are unchanged.
  const kept = projectText(
    state({ phase: "synced", syncMs: 14_000, inventory: scan.inventory, reportPath: scan.reportPath, resultPath: synced.resultPath, timeline: synced.timeline, clips: synced.timeline.clips, tracks: synced.timeline.tracks }),
  )!;
  const again = await openWindow(suite, { ...slowShoot, lineDelayMs: 5 }, { lang, storage: { "corvanite.lastProject": kept } });
  await expect.poll(() => phaseOf(again), { timeout: 300_000 }).toBe("synced");
  await again.waitForSelector(".results");
  await animationsDone(again);
  await shoot(again, `results-${lang}-reopened`);
  await again.close();
}
