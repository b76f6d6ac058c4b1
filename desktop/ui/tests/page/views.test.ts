// The window's views in chromium over the fake shell replaying captured engine
// lines: from the empty drop zone through a scan and a sync to the synced
// project, a failed sync, a drop while syncing, the export menu and the
// settings sheet; screenshots of every state in both themes and directions.

import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { pageSuite } from "../support/page-suite";
import type { FakeHostConfig } from "../../src/platform/fake-host";
import { capture } from "../support/captures";
import { animationsDone, drop, engineRuns, frames, openWindow, phaseOf, pressOrb, shoot, type WindowOptions } from "../support/window-page";
import { resolve } from "node:path";

const dist = resolve(__dirname, "..", "..", "dist");
const SHOOT = ["/media/sample-shoot/CamA", "/media/sample-shoot/CamB", "/media/sample-shoot/Zoom", "/media/sample-shoot/Tascam"];

const answers = {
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

const sampleShoot = (lineDelayMs = 70): FakeHostConfig => ({
  runs: { scan: [capture("scan")], sync: [capture("sync")], waveform: [capture("waveform")], export: [capture("export")] },
  lineDelayMs,
  answers,
});

const suite = pageSuite(dist);

const text = (page: Page, selector: string) => page.locator(selector).first().innerText();

/** Adds the sample shoot and syncs it, shooting every state on the way. */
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
    }
    await page.waitForTimeout(40);
  }
  await page.waitForSelector(".hero[data-part='result']");
  await animationsDone(page);
  await shoot(page, `${tag}-synced`);
  return shown;
}

/** The sample shoot added and synced, in English unless told. */
async function syncedProject(config: FakeHostConfig, look: WindowOptions = { lang: "en" }): Promise<Page> {
  const page = await openWindow(suite, config, look);
  await drop(page, SHOOT);
  await page.waitForSelector(".hero[data-part='ready']");
  await pressOrb(page);
  await page.waitForSelector(".shell[data-phase='synced']", { timeout: 300_000 });
  return page;
}

describe("window views over replayed engine lines", () => {
  const looks: [string, WindowOptions][] = [
    ["en-dark", { lang: "en", theme: "dark" }],
    ["he-light", { lang: "he", theme: "light" }],
    ["en-light", { lang: "en", theme: "light" }],
    ["he-dark", { lang: "he", theme: "dark" }],
  ];

  it.each(looks)("%s: a scan and a sync of the sample shoot take the window from empty to synced", async (tag, look) => {
    const page = await openWindow(suite, sampleShoot(), look);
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
    const page = await openWindow(suite, sampleShoot(60), { lang: "en" });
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
    await page.waitForSelector(".shell[data-phase='synced']", { timeout: 300_000 });
    const runs = await engineRuns(page);
    expect(runs.filter((r) => r.command === "scan")).toHaveLength(1);
    expect(JSON.stringify(runs)).not.toContain("other-day");
    await page.close();
  });
});

describe("export failures", () => {
  // Each code the engine refuses or fails an export with, in English and in
  // Hebrew: its own text, naming the files, in the error toast.
  const cams = (n: number) => Array.from({ length: n }, (_, i) => `/media/sample-shoot/CamA/DCIM/100CANON/MVI_000${i + 1}.MOV`);
  const cases: { code: string; line: Record<string, unknown>; saveTo?: string; en: RegExp; he: RegExp; report: boolean }[] = [
    {
      code: "DISK_FULL",
      line: { error: "DISK_FULL: no space left on device", code: "DISK_FULL", files: cams(3) },
      en: /^The disk is full, so the recorder sound for .*MVI_0001\.MOV.*MVI_0002\.MOV.*and .*MVI_0003\.MOV.* could not be written/,
      he: /^הדיסק מלא/,
      report: false,
    },
    {
      code: "MEDIA_CHANGED",
      line: { error: "media changed since the sync", code: "MEDIA_CHANGED", files: cams(6) },
      en: /^These files changed after the sync: .*MVI_0001\.MOV.*MVI_0003\.MOV.*, and 3 more\. Sync again, then export\.$/,
      he: /^הקבצים האלה השתנו אחרי הסנכרון: .*ו-3 נוספים/,
      report: false,
    },
    {
      code: "MIC_PIECES_FAILED",
      line: { error: "CUT_FAILED: name too long", code: "MIC_PIECES_FAILED", files: cams(2) },
      en: /^The recorder sound for .*MVI_0001\.MOV.* and .*MVI_0002\.MOV.* could not be cut, so nothing was exported\. You can send us/,
      he: /^לא הצלחנו לחתוך את הסאונד מהמקליטים עבור/,
      report: true,
    },
    {
      code: "OUT_PATH_IS_MEDIA",
      line: { error: "outPath is a file of the inventory: /media/sample-shoot/Zoom/ZOOM0001.WAV", code: "OUT_PATH_IS_MEDIA" },
      saveTo: "/media/sample-shoot/Zoom/ZOOM0001.WAV",
      en: /^.*ZOOM0001\.WAV.* is one of your media files\. Save the export under another name\.$/,
      he: /ZOOM0001\.WAV.* הוא אחד מקובצי המדיה שלכם/,
      report: false,
    },
  ];
  const looks: [string, WindowOptions][] = [
    ["en", { lang: "en", theme: "dark" }],
    ["he", { lang: "he", theme: "light" }],
  ];
  const rows = looks.flatMap(([tag, look]) => cases.map((c) => ({ ...c, tag, look })));

  it.each(rows)("$tag: $code", async (row) => {
    const config: FakeHostConfig = {
      ...sampleShoot(5),
      runs: { ...sampleShoot(5).runs, export: [{ lines: [JSON.stringify({ stage: "exporting", progress: 0.3 }), JSON.stringify(row.line)] }] },
      answers: { ...answers, "plugin:dialog|save": row.saveTo ?? "/exports/Corvanite_sync.xml" },
    };
    const page = await syncedProject(config, row.look);
    await pressOrb(page);
    await page.waitForSelector(".export-menu");
    await page.click("[data-action='save']");
    const alert = page.locator(".toast[role='alert']").last();
    await alert.waitFor({ timeout: 10_000 });
    expect(await alert.getAttribute("data-kind")).toBe("error");
    const shown = (await alert.locator(".toast__text").innerText()).replace(/[\u2068\u2069\u200f]/g, "");
    expect(shown).toMatch(row.tag === "en" ? row.en : row.he);
    expect(shown).not.toContain("/media/");
    expect(await alert.locator(".toast__action").count()).toBe(row.report ? 1 : 0);
    await animationsDone(page);
    await shoot(page, `${row.tag}-export-error-${row.code}`);
    await page.close();
  }, 60_000);
});

describe("action orb", () => {
  it("a long word shrinks the label in half pixels to fit, never below 11 px", async () => {
    const page = await openWindow(suite, sampleShoot(5), { lang: "ru" });
    await drop(page, SHOOT);
    await page.waitForSelector(".orb[data-mode='ready'][data-stage='shown'] .orb__label:not([data-fitting])");
    const label = page.locator(".orb__label");
    const size = parseFloat(await label.evaluate((el) => getComputedStyle(el).fontSize));
    expect(size).toBeLessThan(15);
    expect(size).toBeGreaterThanOrEqual(11);
    expect(size * 2 % 1).toBe(0);
    expect(await label.evaluate((el) => el.scrollWidth)).toBeLessThanOrEqual(86);
    await shoot(page, "ru-dark-ready-orb");
    await page.close();
  });
});

describe("pointer parallax", () => {
  it.each([[false, "0.250"], [true, null]] as const)("reduced motion %s: the folders lean to %s", async (reducedMotion, px) => {
    const page = await openWindow(suite, sampleShoot(5), { lang: "en", reducedMotion });
    await page.mouse.move(960, 410);
    await page.mouse.move(960, 615);
    // The lean is written on the next frame after a move.
    await frames(page);
    const lean = await page.locator(".drop__folders").evaluate((el) => [
      (el as HTMLElement).style.getPropertyValue("--px") || null,
      (el as HTMLElement).style.getPropertyValue("--py") || null,
    ]);
    expect(lean).toEqual(px ? [px, "0.250"] : [null, null]);
    await page.close();
  });
});

describe("reduced motion", () => {
  it("no picture of the previous screen, one still frame of blocks, the orb in at once", async () => {
    const page = await openWindow(suite, sampleShoot(60), { lang: "en", reducedMotion: true });
    await drop(page, SHOOT);
    await page.waitForSelector(".hero[data-part='ready']");
    expect(await page.locator(".screen-ghost").count()).toBe(0);
    await page.waitForSelector(".orb[data-stage='shown']", { timeout: 600 });
    await pressOrb(page);
    await page.waitForSelector(".hero[data-part='progress']");
    const cells = () => page.locator(".blocks").evaluate((el) => [...el.children].map((c) => (c as HTMLElement).dataset.c).join(""));
    await expect.poll(cells, { timeout: 60_000 }).toMatch(/[1-9]/);
    const first = await cells();
    // Still: the frame drawn stays while the sync runs on.
    await page.waitForTimeout(300);
    expect(await cells()).toBe(first);
    expect(first).toMatch(/[1-9]/);
    await page.close();
  });
});

describe("top bar", () => {
  it("moves the window from its empty part, maximises on a double press, and leaves its buttons alone", async () => {
    const page = await openWindow(suite, sampleShoot(5), { lang: "en" });
    const calls = () => page.evaluate(() => (window as any).__corvaniteFake.calls.map((c: any) => c.name).filter((n: string) => n.startsWith("plugin:window")));
    await page.click("[data-action='settings']");
    await page.waitForSelector(".settings-sheet");
    await page.keyboard.press("Escape");
    await expect.poll(() => page.locator(".settings-sheet").count()).toBe(0);
    expect(await calls()).toEqual([]);
    const bar = await page.locator(".topbar").boundingBox();
    await page.mouse.dblclick(bar!.x + bar!.width / 2, bar!.y + bar!.height / 2);
    await expect.poll(async () => (await calls()).sort(), { timeout: 60_000 }).toEqual(["plugin:window|start_dragging", "plugin:window|toggle_maximize"]);
    await page.close();
  });

  it("New project empties the window and its toast's undo brings the project back; a cancelled picker changes nothing", async () => {
    const page = await openWindow(suite, sampleShoot(5), { lang: "en" });
    await page.click("[data-action='add-media']");
    const picks = () => page.evaluate(() => (window as any).__corvaniteFake.calls.filter((c: any) => c.name === "pick_media").map((c: any) => c.args));
    await expect.poll(picks, { timeout: 60_000 }).toHaveLength(1);
    await frames(page);
    expect(await phaseOf(page)).toBe("empty");
    expect(await page.locator(".toast").count()).toBe(0);
    await drop(page, SHOOT);
    await page.waitForSelector(".hero[data-part='ready']");
    await animationsDone(page);
    await page.getByRole("button", { name: "New project" }).click();
    await page.waitForSelector(".drop");
    expect(await phaseOf(page)).toBe("empty");
    await animationsDone(page);
    await page.locator(".toast", { hasText: "Project closed" }).getByRole("button", { name: "Undo" }).click();
    await page.waitForSelector(".hero[data-part='ready']");
    expect(await phaseOf(page)).toBe("ready");
    expect(await text(page, ".topbar__counts")).toBe("· 12 files");
    expect(await picks()).toEqual([{ title: "Add media" }]);
    await page.close();
  });
});

describe("timeline keys behind a sheet", () => {
  it("Delete removes nothing while the settings or the updates sheet is open, and works again once it closes", async () => {
    const page = await syncedProject(sampleShoot(5));
    const synced = await text(page, ".hero__figure");
    await page.locator(".lane__head").first().click();
    await page.waitForSelector(".lane__head.is-selected");
    const toasts = () => page.locator(".toast__text").allInnerTexts();
    const before = await toasts();
    await page.click("[data-action='settings']");
    await page.waitForSelector(".settings-sheet");
    await page.keyboard.press("Delete");
    await page.getByRole("button", { name: "Open", exact: true }).click();
    await page.waitForSelector(".updates-sheet, .sheet:not(.settings-sheet)");
    await page.keyboard.press("Delete");
    await page.keyboard.press("Control+z");
    await page.waitForTimeout(300);
    // No removal, no undo: no toast that was not there before.
    expect((await toasts()).filter((x) => !before.includes(x))).toEqual([]);
    await page.keyboard.press("Escape");
    await expect.poll(() => page.locator(".sheet").count()).toBe(0);
    expect(await text(page, ".hero__figure")).toBe(synced);
    await page.keyboard.press("Delete");
    await expect.poll(() => text(page, ".hero__figure"), { timeout: 300_000 }).not.toBe(synced);
    await page.close();
  });
});

describe("export menu", () => {
  const windowsAgent = "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120 Safari/537.36";

  /** A synced sample shoot, ready to export; sending straight to Premiere is offered on Windows only. */
  function syncedWindow(extra: Record<string, unknown> = {}, windows = false) {
    return syncedProject({ ...sampleShoot(5), answers: { ...answers, ...extra } }, { lang: "en", userAgent: windows ? windowsAgent : undefined });
  }

  interface Row {
    why: string;
    press: string;
    answers?: Record<string, unknown>;
    exportJob: boolean;
    toast?: RegExp;
    kind?: string;
    figures?: string;
    reveal?: boolean;
    calls?: string[];
  }
  const rows: Row[] = [
    {
      why: "send to Premiere on this system: the file is written, the bridge answers not found, the file can be revealed",
      press: "[data-action='send']",
      exportJob: true,
      toast: /^Premiere Pro was not found on this computer/,
      kind: "error",
      figures: "28 pairs checked · worst error 0.0 ms",
      reveal: true,
      calls: ["plugin:dialog|open", "editor_running", "run_engine", "folder_size", "send_to_editor"],
    },
    {
      why: "save a Premiere file",
      press: "[data-action='save']",
      exportJob: true,
      toast: /^Saved .*Corvanite_sync\.xml.* · 12\/12 media verified/,
      kind: "info",
      figures: "28 pairs checked · worst error 0.0 ms",
      reveal: true,
      calls: ["plugin:dialog|save", "run_engine", "folder_size"],
    },
    {
      why: "export for Resolve: saved, then how to open it",
      press: "[data-action='export']",
      exportJob: true,
      toast: /^Saved .*In DaVinci Resolve/,
      kind: "info",
      figures: "28 pairs checked · worst error 0.0 ms",
      reveal: true,
      calls: ["plugin:dialog|save", "run_engine", "folder_size", "plugin:dialog|message"],
    },
    {
      why: "the save dialog cancelled: no job runs, nothing is said",
      press: "[data-action='save']",
      answers: { "plugin:dialog|save": null },
      exportJob: false,
      calls: ["plugin:dialog|save"],
    },
    {
      why: "the first send with the folder choice cancelled: no job, no folder kept",
      press: "[data-action='send']",
      answers: { "plugin:dialog|open": null },
      exportJob: false,
      calls: ["plugin:dialog|open"],
    },
  ];

  it.each(rows)("$why", async (row) => {
    const send = row.press === "[data-action='send']";
    const page = await syncedWindow(row.answers ?? {}, send);
    await page.evaluate(() => (window as any).__corvaniteFake.calls.splice(0));
    await pressOrb(page);
    await page.waitForSelector(".export-menu");
    expect(await page.locator(".export-menu__hint").getAttribute("data-hint")).toBe(send ? "send" : "missing");
    await page.click(row.press);
    await expect.poll(() => page.locator(".export-menu").count()).toBe(0);
    if (row.toast) {
      const toast = page.locator(".toast", { hasText: row.toast });
      await toast.waitFor({ timeout: 300_000 });
      expect(await toast.getAttribute("data-kind")).toBe(row.kind);
      if (row.figures) expect(await toast.locator(".toast__figures").innerText()).toBe(row.figures);
      if (row.reveal) expect(await toast.locator(".toast__action").getAttribute("aria-label")).toBe("Open the file");
      await animationsDone(page);
      await shoot(page, `en-dark-exported-${row.press.replace(/\W+/g, "-").replace(/^-|-$/g, "")}`);
    }
    const names = () => page.evaluate(() => (window as any).__corvaniteFake.calls.map((c: any) => c.name).filter((n: string) => !n.startsWith("plugin:opener")));
    if (!row.toast) {
      // Nothing follows the cancelled dialog: its call is in, then a moment for anything after it.
      await expect.poll(names, { timeout: 60_000 }).toContain(row.calls![row.calls!.length - 1]);
      await page.waitForTimeout(400);
    }
    const calls = await names();
    expect(calls.filter((n: string) => n !== "run_engine" || row.exportJob)).toEqual(row.calls);
    const exportRuns = (await engineRuns(page)).filter((r) => r.command === "export");
    expect(exportRuns.length).toBe(row.exportJob ? 1 : 0);
    if (row.exportJob) {
      expect(exportRuns[0].job).toMatchObject({ target: row.press === "[data-action='export']" ? "resolve" : "premiere" });
      expect(exportRuns[0].job.options).toMatchObject({ includeUnmatched: true, matchingTimecode: false, removedClipIds: [] });
    }
    expect(await page.evaluate(() => localStorage.getItem("corvanite.exportDir"))).toBe(
      row.press === "[data-action='send']" && !row.answers ? "/exports" : null,
    );
    await page.close();
  });

  it("closes on Escape, on a press outside, and again from the orb", async () => {
    const page = await syncedWindow();
    await pressOrb(page);
    await page.waitForSelector(".export-menu");
    await page.keyboard.press("Escape");
    await expect.poll(() => page.locator(".export-menu").count()).toBe(0);
    await pressOrb(page);
    await page.waitForSelector(".export-menu");
    await page.mouse.click(1200, 700);
    await expect.poll(() => page.locator(".export-menu").count()).toBe(0);
    await pressOrb(page);
    await page.waitForSelector(".export-menu");
    await pressOrb(page);
    await expect.poll(() => page.locator(".export-menu").count()).toBe(0);
    await page.close();
  });

  it("while an export runs the orb shows its percentage and takes no press", async () => {
    const page = await syncedProject(sampleShoot(60));
    await pressOrb(page);
    await page.waitForSelector(".export-menu");
    await page.click("[data-action='save']");
    const orb = page.locator(".orb[data-mode='exporting']");
    await orb.waitFor({ timeout: 300_000 });
    expect(await orb.isDisabled()).toBe(true);
    expect(await orb.locator(".orb__sub").innerText()).toBe("Exporting…");
    await shoot(page, "en-dark-exporting");
    await page.waitForSelector(".orb[data-mode='export']", { timeout: 300_000 });
    expect(await page.locator(".export-menu").count()).toBe(0);
    await page.close();
  });

  it("on Windows the menu gives the send hint instead", async () => {
    const context = await suite.browser.context.browser()?.newContext({ userAgent: windowsAgent });
    const page = context ? await context.newPage() : await suite.browser.context.newPage();
    if (!context) await page.setExtraHTTPHeaders({ "user-agent": windowsAgent });
    await page.addInitScript(`window.__corvaniteFakeConfig = ${JSON.stringify(sampleShoot(5))};\n${suite.fake}`);
    await page.addInitScript((agent: string) => {
      Object.defineProperty(navigator, "userAgent", { get: () => agent });
      localStorage.setItem("corvanite.lang", "en");
    }, windowsAgent);
    await page.goto(suite.server.url + "/");
    await page.waitForSelector("#root .shell");
    expect(await page.evaluate(() => document.documentElement.dataset.os)).toBe("windows");
    await drop(page, SHOOT);
    await page.waitForSelector(".hero[data-part='ready']");
    await pressOrb(page);
    await page.waitForSelector(".shell[data-phase='synced']", { timeout: 300_000 });
    await pressOrb(page);
    await page.waitForSelector(".export-menu");
    expect(await page.locator(".export-menu__hint").getAttribute("data-hint")).toBe("send");
    expect(await page.locator(".export-menu__hint").innerText()).toMatch(/^Premiere takes the sequence/);
    await animationsDone(page);
    await shoot(page, "en-dark-export-menu-windows");
    await page.close();
    await context?.close();
  });
});
