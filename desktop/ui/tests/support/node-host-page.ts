// A page whose shell is the test host running the real engine: the host's
// commands are exposed to the page and its events delivered in order, before
// the page's own scripts run.

import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Page } from "playwright-core";
import type { Chromium } from "./browser";
import { engineFromEnv } from "./engine-env";
import { createNodeHost, type NodeHost } from "./node-host";
import { watchOrb } from "./window-page";

export interface NodeHostPage {
  page: Page;
  host: NodeHost;
  /** A private folder for the run: runtimes, jobs and whatever the test writes. */
  work: string;
  /** Sends an event to the page, as the shell does. */
  emit(event: string, payload: unknown): Promise<void>;
  close(): Promise<void>;
}

export async function nodeHostPage(
  browser: Chromium,
  answers: (work: string) => Record<string, unknown> = () => ({}),
  before?: (page: Page) => Promise<unknown>,
): Promise<NodeHostPage> {
  const work = mkdtempSync(join(tmpdir(), "corvanite-page-engine-"));
  const page = await browser.context.newPage();
  const emit = (event: string, payload: unknown) =>
    page.evaluate(([e, p]) => (window as any).__nodeHostEmit(e, p), [event, payload] as const);
  const host = createNodeHost({
    engine: engineFromEnv(),
    runtimesRoot: join(work, "runtimes"),
    jobsDir: join(work, "jobs"),
    emit,
    answers: answers(work),
  });
  await page.exposeFunction("__nodeHostInvoke", (name: string, args: Record<string, unknown>) => host.invoke(name, args));
  await page.addInitScript(watchOrb, true);
  await page.addInitScript(() => {
    const listeners = new Map<string, Set<(p: unknown) => void>>();
    const w = window as any;
    w.__nodeHostEmit = (event: string, payload: unknown) => listeners.get(event)?.forEach((h) => h({ event, payload }));
    w.__corvanite = {
      invoke: (name: string, args: unknown) => w.__nodeHostInvoke(name, args),
      listen: (event: string, handler: (p: unknown) => void) => {
        if (!listeners.has(event)) listeners.set(event, new Set());
        listeners.get(event)!.add(handler);
        return () => listeners.get(event)!.delete(handler);
      },
    };
  });
  await before?.(page);
  return {
    page,
    host,
    work,
    emit,
    async close() {
      await page.close();
      host.killAll();
      rmSync(work, { recursive: true, force: true });
    },
  };
}
