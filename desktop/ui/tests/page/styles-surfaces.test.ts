// The stylesheet's per-system forms in chromium, on the style preview: what
// blurs what lies behind it, and how opaque the floating surfaces are, on
// Linux, Windows and elsewhere.

import { describe, expect, it } from "vitest";
import { previewSuite } from "../support/preview-suite";

const open = previewSuite();

describe("per-system forms", () => {
  const blurred = async (os: string) => {
    const found: string[] = [];
    for (const view of ["timeline", "menu", "sheet", "export", "drop", "gate"]) {
      const { page, close } = await open({ view, os });
      found.push(
        ...(await page.evaluate(() =>
          [...document.querySelectorAll<HTMLElement>("*")]
            .filter((el) => el.offsetParent !== null || getComputedStyle(el).position === "fixed")
            .filter((el) => getComputedStyle(el).backdropFilter !== "none")
            .map((el) => el.className.toString().split(" ")[0]),
        )),
      );
      await close();
    }
    return [...new Set(found)].sort();
  };

  it("on Linux nothing blurs what lies behind it", async () => {
    expect(await blurred("linux")).toEqual([]);
  });

  it("on Windows only the side panel and the gate still blur; elsewhere every floating surface does", async () => {
    expect(await blurred("windows")).toEqual(["gate", "side"]);
    expect(await blurred("other")).toEqual(expect.arrayContaining(["export-menu", "gate", "menu", "sheet", "side", "toast", "tooltip", "update-card"]));
  });

  it("sheets, popovers and toasts are 97% and 96% opaque on Windows and fully opaque on Linux", async () => {
    const surfaces = async (os: string) => {
      const { page, close } = await open({ view: "menu", os });
      const out = await page.evaluate(() =>
        [".menu", ".tooltip"].map((s) => getComputedStyle(document.querySelector(s)!).backgroundColor),
      );
      await close();
      const toast = await open({ view: "timeline", os });
      out.push(await toast.page.evaluate(() => getComputedStyle(document.querySelector(".toast")!).backgroundColor));
      await toast.close();
      return out;
    };
    const windows = await surfaces("windows");
    expect(windows.map((c) => /\/ ([\d.]+)\)$/.exec(c)?.[1])).toEqual(["0.97", "0.97", "0.96"]);
    expect(await surfaces("linux")).toEqual(["rgb(21, 20, 31)", "rgb(21, 20, 31)", "rgb(28, 27, 41)"]);
  });
});
