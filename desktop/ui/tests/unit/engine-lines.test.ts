import { readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import {
  isErrorLine,
  isExportResult,
  isPeaksLine,
  isProtocolLine,
  isScanResult,
  isStageLine,
  isSyncResult,
  parseEngineLine,
  type EngineLine,
} from "../../src/bridge/engine-lines";
import { capture, type CaptureName } from "../support/captures";

// The engine's own final lines for the sample shoot, as the golden compare keeps them: a
// figure that differs per run is kept there as "{run}" and read back here as a number.
const goldenDir = join(__dirname, "..", "..", "..", "..", "tests", "golden", "sample-shoot");
const golden = (name: string): EngineLine =>
  JSON.parse(readFileSync(join(goldenDir, `${name}-line.json`), "utf8"), (_key, value) => (value === "{run}" ? 0 : value));

const guards = { isProtocolLine, isStageLine, isScanResult, isSyncResult, isExportResult, isPeaksLine, isErrorLine };
type GuardName = keyof typeof guards;

/** The guards a line passes, by name. */
const passes = (line: unknown): GuardName[] =>
  (Object.keys(guards) as GuardName[]).filter((name) => guards[name](line));

describe("engine lines", () => {
  it.each([
    ["scan", ["isScanResult"]],
    ["sync", ["isSyncResult"]],
    ["premiere", ["isExportResult"]],
    ["fcp", ["isExportResult"]],
    ["resolve", ["isExportResult"]],
  ])("the engine's golden %s line reads as its own kind alone", (name, kinds) => {
    expect(passes(golden(name))).toEqual(kinds);
  });

  it("the golden export lines carry a sync check the window reads", () => {
    for (const name of ["premiere", "fcp", "resolve"]) {
      const line = golden(name);
      if (!isExportResult(line)) throw new Error(`${name} is not an export result`);
      expect(line.syncCheck?.checked, name).toBeGreaterThan(0);
      expect(line.verified?.ok, name).toBe(line.verified?.total);
    }
  });

  // Every line of every captured run is of a kind the window knows.
  it.each([
    ["scan", { isProtocolLine: 1, isStageLine: 10, isScanResult: 1 }],
    ["scan-no-roots", { isProtocolLine: 1, isErrorLine: 1 }],
    ["sync", { isProtocolLine: 1, isStageLine: 68, isSyncResult: 1 }],
    ["sync-no-shared", { isProtocolLine: 1, isStageLine: 11, isErrorLine: 1 }],
    ["waveform", { isProtocolLine: 1, isPeaksLine: 3 }],
    ["export", { isProtocolLine: 1, isStageLine: 9, isExportResult: 1 }],
  ] as [CaptureName, Partial<Record<GuardName, number>>][])("captured %s run: %j", (name, counts) => {
    const seen: Partial<Record<GuardName, number>> = {};
    for (const text of capture(name).lines) {
      const kinds = passes(parseEngineLine(text));
      expect(kinds, text.slice(0, 80)).toHaveLength(1);
      seen[kinds[0]] = (seen[kinds[0]] ?? 0) + 1;
    }
    expect(seen).toEqual(counts);
  });

  // A field the window relies on, changed on the engine's side, fails its guard.
  const sync = golden("sync");
  const timeline = sync.timeline as Record<string, unknown>;
  const premiere = golden("premiere");
  it.each([
    ["sync without its timeline", isSyncResult, { ...sync, timeline: undefined }],
    ["a timeline clip with its place as text", isSyncResult, { ...sync, timeline: { ...timeline, clips: [{ ...(timeline.clips as object[])[0], atSec: "1.5" }] } }],
    ["a track without its clips", isSyncResult, { ...sync, timeline: { ...timeline, tracks: [{ id: "v0", kind: "video", index: 0, label: "A" }] } }],
    ["scan with a count as text", isScanResult, { ...golden("scan"), inventory: { ...(golden("scan").inventory as object), files: "12" } }],
    ["export with the sync check's worst error missing", isExportResult, { ...premiere, syncCheck: { checked: 3, unchecked: 0, bad: [] } }],
    ["export with its verified counts as text", isExportResult, { ...premiere, verified: { total: "12", ok: 12, missing: [] } }],
    ["a result that is not true", isScanResult, { ...golden("scan"), result: 1 }],
    ["peaks that are not lists", isPeaksLine, { partial: "peaks", peaks: { s0: { max: 3, min: null, rms: null } } }],
    ["an error without its code", isErrorLine, { error: "no roots" }],
    ["a stage given as a number", isStageLine, { stage: 3, progress: 0.2 }],
    ["a protocol given as text", isProtocolLine, { protocol: "1" }],
  ])("%s is refused", (_why, guard, line) => {
    expect(guard(line)).toBe(false);
  });

  it.each([
    ['{"protocol":1}', { protocol: 1 }],
    ["not json", null],
    ["[1,2]", null],
    ["null", null],
    [42, null],
  ])("parses %j as %j", (text, want) => {
    expect(parseEngineLine(text)).toEqual(want);
  });
});
