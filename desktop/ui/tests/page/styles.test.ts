// The stylesheet in chromium, on the style preview: theme swap, reduced
// motion, right-to-left details, fonts per script, wrapping in long-word
// languages and the narrow-window breakpoint. (Each system's surfaces:
// styles-surfaces.test.ts.)

import { describe, expect, it } from "vitest";
import { previewSuite } from "../support/preview-suite";
import { animationsDone } from "../support/window-page";

const open = previewSuite();

describe("themes", () => {
  it("switching the theme swaps every token at once, without a reload", async () => {
    const { page, close } = await open({ view: "timeline" });
    const look = () =>
      page.evaluate(() => {
        const css = (sel: string) => getComputedStyle(document.querySelector(sel)!);
        return {
          body: css("body").backgroundColor,
          text: css("body").color,
          scheme: css("html").colorScheme,
          stripe: css('.clip[data-status="tail"]').backgroundImage,
          pending: css('.clip[data-status="pending"]').opacity,
          pendingFilter: css('.clip[data-status="pending"]').filter,
          side: css(".side").backgroundColor,
          loaded: performance.getEntriesByType("navigation").length,
        };
      });
    const dark = await look();
    await page.evaluate(() => (document.documentElement.dataset.theme = "light"));
    const light = await look();
    await close();

    expect(dark).toMatchObject({ body: "rgb(9, 8, 15)", text: "rgb(242, 242, 242)", scheme: "dark", pending: "0.35", pendingFilter: "saturate(0.5)" });
    expect(light).toMatchObject({ body: "rgb(230, 233, 239)", text: "rgb(18, 20, 27)", scheme: "light", pending: "0.55", pendingFilter: "saturate(0.7)" });
    expect(dark.stripe).toMatch(/rgba\(255, 255, 255, 0\.05/);
    expect(light.stripe).toMatch(/rgba\(20, 26, 45, 0\.06/);
    expect(light.side).not.toBe(dark.side);
    expect(light.loaded).toBe(1);
  });
});

describe("reduced motion", () => {
  // Animations still running a moment after each view appears.
  const running = async (view: string, reducedMotion: boolean, stage?: string) => {
    const { page, close } = await open({ view }, { reducedMotion });
    if (stage) await page.evaluate((s) => (document.querySelector<HTMLElement>(".orb")!.dataset.stage = s), stage);
    await page.waitForTimeout(50);
    const names = await page.evaluate(() =>
      document.getAnimations().map((a) => `${(a as CSSAnimation).animationName ?? "transition"}`),
    );
    await close();
    return [...new Set(names)].sort();
  };

  it.each(["drop", "timeline", "sheet", "export", "menu", "gate"])("the %s view moves with motion allowed", async (view) => {
    expect((await running(view, false)).length).toBeGreaterThan(0);
  });

  it("the drop zone and the required-update gate show their final state at once", async () => {
    expect(await running("drop", true)).toEqual([]);
    expect(await running("gate", true)).toEqual([]);
  });

  it("toasts, popovers, menus and tooltips only fade; clips fade in", async () => {
    expect(await running("timeline", true)).toEqual(["fade-in"]);
    expect(await running("menu", true)).toEqual(["fade-in"]);
    expect(await running("export", true)).toEqual(["fade-in"]);
    expect(await running("sheet", true)).toEqual(["fade-in"]);
  });

  it("clips fade in to their own opacity: dimmed and pending clips stay faint", async () => {
    const { page, close } = await open({ view: "timeline" }, { reducedMotion: true });
    await animationsDone(page);
    const opacity = await page.evaluate(() =>
      [".clip.is-dimmed", '.clip[data-status="pending"]', ".clip.is-hovered"].map((s) => getComputedStyle(document.querySelector(s)!).opacity),
    );
    await close();
    expect(opacity).toEqual(["0.28", "0.35", "1"]);
  });

  it("the orb enters without motion and leaves by fading out", async () => {
    expect(await running("export", false, "entering")).toEqual(expect.arrayContaining(["orb-up", "orb-clear", "halo-rise", "label-up"]));
    expect(await running("export", true, "entering")).toEqual(["fade-in"]);
    expect(await running("export", true, "leaving")).toEqual(["fade-in", "fade-out"]);
  });

  it("pressed buttons keep their size; the side panel and switches move without a transition", async () => {
    const { page, close } = await open({ view: "sheet" }, { reducedMotion: true });
    const out = await page.evaluate(() => {
      const css = (sel: string, pseudo?: string) => getComputedStyle(document.querySelector(sel)!, pseudo);
      return {
        side: css(".side").transitionProperty + "/" + css(".side").transitionDuration,
        slot: css(".side-slot").transitionDuration,
        knob: css(".switch", "::after").transitionDuration,
        btn: css(".btn").transitionProperty,
      };
    });
    await page.hover(".sheet__foot .btn");
    await page.mouse.down();
    const pressed = await page.evaluate(() => getComputedStyle(document.querySelector(".sheet__foot .btn")!).transform);
    await page.mouse.up();
    await close();
    expect(out.slot).toBe("0s");
    expect(out.side).toMatch(/\/0s$/);
    expect(out.knob).toBe("0s");
    expect(out.btn).not.toMatch(/transform/);
    expect(pressed).toBe("none");
  });
});

describe("right to left", () => {
  const geometry = async (dir: string) => {
    const { page, close } = await open({ view: "sheet", dir });
    await page.waitForFunction(() => document.getAnimations().every((a) => a.playState !== "running" || a instanceof CSSAnimation));
    const out = await page.evaluate(() => {
      const box = (el: Element) => el.getBoundingClientRect();
      const bar = box(document.querySelector(".hero .bar")!);
      const fill = box(document.querySelector(".hero .bar__fill")!);
      const side = box(document.querySelector(".side")!);
      const knob = getComputedStyle(document.querySelector('.switch[aria-checked="true"]')!, "::after").transform;
      return { fillFromLeft: Math.abs(fill.left - bar.left) < 1, fillFromRight: Math.abs(fill.right - bar.right) < 1, sideLeft: side.left, knob };
    });
    await close();
    return out;
  };

  it("progress fills grow from the start edge, the side panel sits on the start edge and switch knobs travel toward the end", async () => {
    const ltr = await geometry("ltr");
    const rtl = await geometry("rtl");
    expect(ltr).toMatchObject({ fillFromLeft: true, fillFromRight: false, sideLeft: 0, knob: "matrix(1, 0, 0, 1, 17, 0)" });
    expect(rtl).toMatchObject({ fillFromLeft: false, fillFromRight: true, knob: "matrix(1, 0, 0, 1, -17, 0)" });
    expect(rtl.sideLeft).toBeGreaterThan(900);
  });

  it("the timeline stays left to right", async () => {
    const { page, close } = await open({ view: "timeline", dir: "rtl" });
    const dir = await page.evaluate(() => getComputedStyle(document.querySelector(".timeline")!).direction);
    await close();
    expect(dir).toBe("ltr");
  });
});

describe("fonts", () => {
  it("Hebrew and Latin render in Heebo, Arabic and Cyrillic in Plex, all served", async () => {
    // A context of its own: every font is fetched, none comes from the cache.
    const { page, close } = await open({ view: "sheet" }, { fresh: true });
    const failed: string[] = [];
    page.on("response", (r) => r.url().includes("/fonts/") && r.status() !== 200 && failed.push(r.url()));
    const loaded = await page.evaluate(async () => {
      await document.fonts.ready;
      return [...document.fonts].filter((f) => f.status === "loaded").map((f) => `${f.family.replace(/"/g, "")} ${f.weight} ${f.unicodeRange.slice(0, 12)}`);
    });
    await close();
    expect(failed).toEqual([]);
    expect(loaded).toEqual(
      expect.arrayContaining([
        "Heebo 400 U+0-10FFFF",
        "Heebo 400 U+590-5FF, U",
        "Plex 400 U+600-6FF, U",
        "Plex 400 U+301, U+400",
        "JetBrains Mono 500 U+0-FF, U+13",
      ]),
    );
  });
});

describe("languages and widths", () => {
  it("the export menu's small buttons wrap in Russian and stay on one line in English", async () => {
    const ws = async (lang: string) => {
      const { page, close } = await open({ view: "export", lang });
      const out = await page.evaluate(() => {
        const css = getComputedStyle(document.querySelector(".export-row__actions .btn--small")!);
        return [css.whiteSpace, css.paddingTop, css.lineHeight];
      });
      await close();
      return out;
    };
    expect(await ws("ru")).toEqual(["normal", "7px", "14.4px"]);
    expect(await ws("en")).toEqual(["nowrap", "0px", "17.4px"]);
  });

  it("below 1180 px the project actions show only their icons and the name is cut at 160 px", async () => {
    const probe = async (width: number) => {
      const { page, close } = await open({ view: "timeline" }, { width });
      const out = await page.evaluate(() => [
        getComputedStyle(document.querySelector(".btn--action .btn__label")!).display,
        getComputedStyle(document.querySelector(".topbar__name")!).maxWidth,
      ]);
      await close();
      return out;
    };
    expect(await probe(1280)).toEqual(["block", "320px"]);
    expect(await probe(1000)).toEqual(["none", "160px"]);
  });
});
