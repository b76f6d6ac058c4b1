// Builds for page tests: the fake host as one classic script to load before a
// page's own scripts, and the job-runner harness page.

import { mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { build } from "vite";

const ui = resolve(__dirname, "..", "..");

/** The fake host as a script that installs `window.__corvanite` from `window.__corvaniteFakeConfig`. */
export async function fakeHostScript(): Promise<string> {
  const out = await build({
    configFile: false,
    logLevel: "silent",
    root: ui,
    build: {
      write: false,
      minify: false,
      lib: { entry: join(ui, "tests/page/fake-host-entry.ts"), formats: ["iife"], name: "corvaniteFakeHost" },
    },
  });
  const outputs = (Array.isArray(out) ? out : [out]) as { output: { type: string; code?: string }[] }[];
  return outputs[0].output.find((o) => o.type === "chunk")!.code!;
}

/** The harness page (tests/page/harness) built into a fresh folder; returns the folder. */
export async function buildHarness(): Promise<string> {
  const outDir = mkdtempSync(join(tmpdir(), "corvanite-harness-"));
  await build({
    configFile: resolve(ui, "vite.config.ts"),
    logLevel: "silent",
    root: join(ui, "tests/page/harness"),
    publicDir: false,
    build: { outDir, emptyOutDir: true },
  });
  return outDir;
}
