// One chromium, one static server over a built folder and the fake shell's
// script, started once per test file (or describe block) and closed after it.

import { afterAll, beforeAll } from "vitest";
import { launchChromium, type Chromium } from "./browser";
import { fakeHostScript } from "./page-builds";
import { serveFolder, type StaticServer } from "./static-server";

export interface PageSuite {
  browser: Chromium;
  server: StaticServer;
  fake: string;
}

/** Registers the hooks; the fields are set once the suite's beforeAll has run. */
export function pageSuite(root: string): PageSuite {
  const suite = {} as PageSuite;
  beforeAll(async () => {
    [suite.browser, suite.server, suite.fake] = await Promise.all([
      launchChromium(),
      serveFolder(root),
      fakeHostScript(),
    ]);
  });
  afterAll(async () => {
    await suite.browser?.close();
    await suite.server?.close();
  });
  return suite;
}
