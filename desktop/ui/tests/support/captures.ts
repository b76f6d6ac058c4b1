// The captured engine lines (tests/captures/*.json) as runs for the fake host.

import { readFileSync } from "node:fs";
import { join } from "node:path";
import type { FakeRun } from "../../src/platform/fake-host";

export type CaptureName = "scan" | "scan-no-roots" | "scan-unrelated" | "sync" | "sync-no-shared" | "waveform" | "export";

export function capture(name: CaptureName): FakeRun {
  const text = readFileSync(join(__dirname, "..", "captures", `${name}.json`), "utf8");
  return { lines: (JSON.parse(text) as { lines: string[] }).lines };
}

/** The last line of a capture, parsed. */
export function finalOf(name: CaptureName): Record<string, unknown> {
  const { lines } = capture(name);
  return JSON.parse(lines[lines.length - 1]) as Record<string, unknown>;
}
