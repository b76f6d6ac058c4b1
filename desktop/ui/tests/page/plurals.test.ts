// Counted texts in the window, by each language's own plural rules: the top
// bar's folder and file counts (the engine's Hebrew name for several folders
// said in the window's words) and the devices' file counts, with the toasts
// of a scan that skipped one duplicate, one unreadable file and 22 stills in
// the screenshots (test-results/views).

import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { resolve } from "node:path";
import { pageSuite } from "../support/page-suite";
import type { FakeHostConfig } from "../../src/platform/fake-host";
import { capture } from "../support/captures";
import { animationsDone, drop, openWindow, shoot } from "../support/window-page";

const dist = resolve(__dirname, "..", "..", "dist");
const SHOOT = ["/media/sample-shoot/CamA", "/media/sample-shoot/CamB", "/media/sample-shoot/Zoom", "/media/sample-shoot/Tascam"];

// The sample shoot's scan with the skips this test counts.
function scanWithSkips() {
  const { lines } = capture("scan");
  const final = JSON.parse(lines[lines.length - 1]);
  final.inventory.messages = [
    { code: "exact-copy", count: 1 },
    { code: "probe-failed", count: 1 },
    { code: "still-image", count: 22 },
  ];
  return { lines: [...lines.slice(0, -1), JSON.stringify(final)] };
}

const config: FakeHostConfig = {
  runs: { scan: [scanWithSkips()], waveform: [capture("waveform")] },
  lineDelayMs: 5,
  answers: { editor_running: false, pick_media: null },
};

const suite = pageSuite(dist);

const seenText = (page: Page) =>
  page.evaluate(() => document.body.innerText.replace(/[\u2066-\u2069]/g, ""));

describe("counted texts", () => {
  it.each([
    ["en", ["4 folders", "12 files", "4 files", "2 files"]],
    ["fr", ["4 dossiers", "12 fichiers", "4 fichiers", "2 fichiers"]],
    ["ru", ["4 папки", "12 файлов", "4 файла", "2 файла"]],
    ["ar", ["4 مجلدات", "12 ملفًا", "4 ملفات", "ملفان"]],
    ["ja", ["4 フォルダー", "12 ファイル", "4 ファイル", "2 ファイル"]],
  ] as const)("%s: the skip toasts and the counts in its own plural forms", async (lang, wanted) => {
    const page = await openWindow(suite, config, { lang, theme: "dark" });
    await drop(page, SHOOT);
    await page.waitForSelector(".hero[data-part='ready']");
    // The toasts leave after a few seconds: the picture shows them when they are
    // still there (their texts are checked in the unit tests); the counts stay.
    await animationsDone(page);
    await shoot(page, `${lang}-plural-texts`);
    const text = await seenText(page);
    for (const want of wanted) expect({ want, seen: text.includes(want) }).toEqual({ want, seen: true });
    expect(text).not.toMatch(/[\u0590-\u05ff]/);
    await page.close();
  }, 60_000);
});
