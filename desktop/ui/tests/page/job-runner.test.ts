// The job runner in chromium: captured engine lines through the fake shell,
// then the real engine on the sample shoot through a test host.

import { rmSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { FakeHostConfig } from "../../src/platform/fake-host";
import { launchChromium, type Chromium } from "../support/browser";
import { capture } from "../support/captures";
import { realEngineAvailable, shootFromEnv } from "../support/engine-env";
import { nodeHostPage, type NodeHostPage } from "../support/node-host-page";
import { buildHarness, fakeHostScript } from "../support/page-builds";
import { serveFolder, type StaticServer } from "../support/static-server";

interface RunEvents {
  events: ({ kind: "line"; line: Record<string, unknown> } | { kind: "settled"; ok: boolean; value: unknown })[];
  result: Record<string, unknown> | null;
  error: Record<string, unknown> | null;
}

let browser: Chromium;
let server: StaticServer;
let fake: string;
let harness: string;

beforeAll(async () => {
  harness = await buildHarness();
  [browser, server, fake] = await Promise.all([launchChromium(), serveFolder(harness), fakeHostScript()]);
});
afterAll(async () => {
  await browser?.close();
  await server?.close();
  rmSync(harness, { recursive: true, force: true });
});

async function fakePage(config: FakeHostConfig): Promise<Page> {
  const page = await browser.context.newPage();
  await page.addInitScript(`window.__corvaniteFakeConfig = ${JSON.stringify(config)};\n${fake}`);
  await page.goto(server.url + "/");
  await page.waitForFunction(() => "harness" in window);
  return page;
}

const run = (page: Page, command: string, job: object, cancelAfterLines = -1) =>
  page.evaluate(([c, j, n]) => (window as any).harness.run(c, j, n), [command, job, cancelAfterLines] as const) as Promise<RunEvents>;

describe("job runner with the fake shell", () => {
  it("a run's lines reach the page in order and the settle follows them", async () => {
    const sync = capture("sync");
    const page = await fakePage({ runs: { sync: [sync] }, lineDelayMs: 1 });
    const { events, result } = await run(page, "sync", { reportPath: "/r" });
    expect(events.slice(0, -1)).toEqual(sync.lines.map((line) => ({ kind: "line", line: JSON.parse(line) })));
    expect(events[events.length - 1]).toMatchObject({ kind: "settled", ok: true });
    expect(result).toMatchObject({ result: true });
    await page.close();
  });

  it("cancel settles CANCELLED and no line of the run arrives after it", async () => {
    const page = await fakePage({ runs: { sync: [capture("sync")] }, lineDelayMs: 5 });
    const { events, result } = await run(page, "sync", { reportPath: "/r" }, 3);
    expect(events).toHaveLength(4);
    expect(events[3]).toEqual({ kind: "settled", ok: false, value: "CANCELLED" });
    expect(result).toBeNull();
    await page.close();
  });

  it("an engine error line becomes the mapped error the user sees", async () => {
    const page = await fakePage({ runs: { scan: [capture("scan-unrelated")], sync: [capture("sync-no-shared")] } });
    const seen = await page.evaluate(() => (window as any).harness.importAndSync(["/media/sample-shoot/Tascam"]));
    const noShared = await page.evaluate(() => (window as any).harness.t("syncErr.noShared"));
    expect(seen.afterImport).toBe("ready");
    expect(seen.phase).toBe("failed");
    const error = seen.toasts.find((toast: { kind: string }) => toast.kind === "error");
    expect(error.text.startsWith(noShared)).toBe(true);
    await page.close();
  });
});

describe.skipIf(!process.env.CORVANITE_ENGINE && !realEngineAvailable())("job runner with the real engine", () => {
  let page: Page;
  let opened: NodeHostPage;

  beforeAll(async () => {
    opened = await nodeHostPage(browser);
    page = opened.page;
    await page.goto(server.url + "/");
    await page.waitForFunction(() => "harness" in window);
  });
  afterAll(async () => {
    await opened?.close();
  });

  it("a scan of the sample shoot streams its lines, then settles on its result", async () => {
    const shoot = shootFromEnv();
    const { events, result } = await run(page, "scan", { roots: [join(shoot, "CamA"), join(shoot, "Zoom")] });
    const lines = events.filter((e) => e.kind === "line");
    expect(lines[0]).toMatchObject({ line: { protocol: 1, command: "scan" } });
    expect(lines.length).toBeGreaterThan(2);
    expect(events[events.length - 1]).toMatchObject({ kind: "settled", ok: true });
    expect(result).toMatchObject({ result: true, inventory: { files: expect.any(Number) } });
    expect((result!.inventory as { files: number }).files).toBeGreaterThan(0);
  });

  it("adding the shoot and syncing through the controller ends synced, every stage forward", async () => {
    const shoot = shootFromEnv();
    const seen = await page.evaluate(
      (paths) => (window as any).harness.importAndSync(paths),
      [join(shoot, "CamA"), join(shoot, "CamB"), join(shoot, "Zoom"), join(shoot, "Tascam")],
    );
    expect(seen.afterImport).toBe("ready");
    expect(seen.phase).toBe("synced");
    expect(seen.statuses).toContain("locked");
    for (let i = 1; i < seen.stages.length; i++) expect(seen.stages[i]).toBeGreaterThanOrEqual(seen.stages[i - 1]);
    expect(seen.stages[seen.stages.length - 1]).toBe(1);
  });

  it("cancelling a real sync kills it and settles CANCELLED", async () => {
    const shoot = shootFromEnv();
    const scan = await run(page, "scan", { roots: [join(shoot, "CamB"), join(shoot, "Tascam")] });
    const reportPath = scan.result!.reportPath;
    const { events } = await run(page, "sync", { reportPath, removedSourcePaths: [], clipOrder: "video" }, 3);
    expect(events[events.length - 1]).toEqual({ kind: "settled", ok: false, value: "CANCELLED" });
  });
});
