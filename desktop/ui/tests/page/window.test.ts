// The built page in chromium, served as the window host serves it: offline,
// under the window's security policy, with a fake shell.

import { mkdirSync } from "node:fs";
import { join, resolve } from "node:path";
import { beforeAll, describe, expect, it } from "vitest";
import { pageSuite } from "../support/page-suite";

const dist = resolve(__dirname, "..", "..", "dist");
export const shots = resolve(__dirname, "..", "..", "test-results");

describe("window page", () => {
  const suite = pageSuite(dist);
  beforeAll(() => {
    mkdirSync(shots, { recursive: true });
  });

  it("starts offline under the security policy: language, direction, platform and theme set, nothing refused", async () => {
    const page = await suite.browser.context.newPage();
    const problems: string[] = [];
    page.on("console", (m) => m.type() === "error" && problems.push(m.text()));
    page.on("pageerror", (e) => problems.push(e.message));
    await page.route(/^(?!http:\/\/127\.0\.0\.1)/, (route) => {
      problems.push(`outside request: ${route.request().url()}`);
      return route.abort();
    });
    await page.addInitScript(`window.__corvaniteFakeConfig = { runs: {} };\n${suite.fake}`);
    await page.addInitScript(() => localStorage.setItem("corvanite.theme", "light"));
    await page.goto(suite.server.url + "/");
    await page.waitForSelector("#root .shell");
    await page.evaluate(() => document.fonts.ready);
    const attrs = await page.evaluate(() => ({
      lang: document.documentElement.lang,
      dir: document.documentElement.dir,
      os: document.documentElement.dataset.os,
      theme: document.documentElement.dataset.theme,
      title: document.title,
      stored: localStorage.getItem("corvanite.lang"),
    }));
    expect(attrs).toMatchObject({ os: "linux", theme: "light", title: "Corvanite" });
    expect(attrs.stored).toBe(attrs.lang);
    expect(attrs.dir).toMatch(/^(rtl|ltr)$/);
    await page.screenshot({ path: join(shots, "window-start.png") });
    expect(problems).toEqual([]);
    const served = suite.server.requests.filter((r) => r.status === 200).map((r) => r.path);
    expect(served).toEqual(expect.arrayContaining(["/", expect.stringMatching(/^\/assets\/index-/), expect.stringMatching(/^\/fonts\//)]));
    expect(suite.server.requests.filter((r) => r.status !== 200)).toEqual([]);
    await page.close();
  });

  it("a dropped folder reaches the controller as an import", async () => {
    const page = await suite.browser.context.newPage();
    await page.addInitScript(`window.__corvaniteFakeConfig = { runs: { scan: [{ lines: ['{"error":"NO_ROOTS","code":"NO_ROOTS"}'] }] } };\n${suite.fake}`);
    await page.goto(suite.server.url + "/");
    await page.waitForSelector("#root .shell");
    await page.evaluate(() => (window as any).__corvaniteFake.emit("drag-drop", { paths: ["/media/shoot/CamA"] }));
    await page.waitForFunction(() => (window as any).__corvaniteFake.calls.some((c: any) => c.name === "run_engine"));
    const call = await page.evaluate(() => (window as any).__corvaniteFake.calls.find((c: any) => c.name === "run_engine").args);
    expect(call.command).toBe("scan");
    expect(JSON.parse(call.job)).toEqual({ roots: ["/media/shoot/CamA"] });
    await page.close();
  });
});
