// Long names in the narrow side panel: the file name and the device's folder
// stay whole; the folder part before them gives way.

import { describe, expect, it } from "vitest";
import { pageSuite } from "../support/page-suite";
import { animationsDone } from "../support/window-page";
import { dist, sampleShoot, syncedProject } from "../support/views-shoot";

const suite = pageSuite(dist);

describe("cut names", () => {
  it.each(["en", "he"])("%s at 900 px: every skipped file's name and every device's folder is shown whole", async (lang) => {
    const page = await syncedProject(suite, sampleShoot(5), { lang, width: 900, height: 600 });
    await animationsDone(page);
    const parts = await page.evaluate(() =>
      [...document.querySelectorAll(".results__name, .device__label")].map((el) => {
        const tail = el.querySelector(".cut-name__tail") as HTMLElement;
        return { name: el.getAttribute("title"), text: (el as HTMLElement).innerText, tail: tail.dataset.text, whole: tail.scrollWidth <= tail.clientWidth + 1 };
      }),
    );
    expect(parts.length).toBeGreaterThanOrEqual(10);
    expect(parts.filter((p) => !p.whole)).toEqual([]);
    // Read, copied and spoken as the whole name.
    expect(parts.filter((p) => p.text.replace(/[\u2066-\u2069]/g, "") !== p.name)).toEqual([]);
    expect(parts.map((p) => p.tail)).toEqual(expect.arrayContaining(["MVI_0005.MOV", "CamB", "CamB 2"]));
    await page.close();
  });
});
