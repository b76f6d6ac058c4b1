// The window's export menu in chromium over the fake shell replaying captured
// engine lines: its choices, closing, a running export and the Windows hint.
// (Export failures: views-export-errors.test.ts.)

import { describe, expect, it } from "vitest";
import { pageSuite } from "../support/page-suite";
import { animationsDone, drop, engineRuns, pressOrb, release, shoot } from "../support/window-page";
import { answers, dist, sampleShoot, SHOOT, syncedProject } from "../support/views-shoot";

const suite = pageSuite(dist);

describe("export menu", () => {
  const windowsAgent = "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120 Safari/537.36";

  /** A synced sample shoot, ready to export; sending straight to Premiere is offered on Windows only. */
  function syncedWindow(extra: Record<string, unknown> = {}, windows = false) {
    return syncedProject(suite, { ...sampleShoot(5), answers: { ...answers, ...extra } }, { lang: "en", userAgent: windows ? windowsAgent : undefined });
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
    // The export holds before its last line until it was seen: a busy machine
    // may otherwise end it before a look from outside comes in.
    const page = await syncedProject(suite, { ...sampleShoot(60), holdLast: ["export"] });
    await pressOrb(page);
    await page.waitForSelector(".export-menu");
    await page.click("[data-action='save']");
    const orb = page.locator(".orb[data-mode='exporting']");
    await orb.waitFor({ timeout: 300_000 });
    expect(await orb.isDisabled()).toBe(true);
    expect(await orb.locator(".orb__sub").innerText()).toBe("Exporting…");
    await shoot(page, "en-dark-exporting");
    await release(page, "export");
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
