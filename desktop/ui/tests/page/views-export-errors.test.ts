// Each code the engine refuses or fails an export with, in the window over
// the fake shell replaying captured engine lines, in English and Hebrew. (The
// export menu itself: views-export.test.ts.)

import { describe, expect, it } from "vitest";
import { pageSuite } from "../support/page-suite";
import type { FakeHostConfig } from "../../src/platform/fake-host";
import { animationsDone, pressOrb, shoot, type WindowOptions } from "../support/window-page";
import { answers, dist, sampleShoot, syncedProject } from "../support/views-shoot";

const suite = pageSuite(dist);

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
    const page = await syncedProject(suite, config, row.look);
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
