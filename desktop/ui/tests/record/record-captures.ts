// Records the engine lines the fake host replays, from the real engine on the
// sample shoot. Run once after a change of the engine's protocol:
//   npm run record-captures   (engine and shoot from CORVANITE_ENGINE and
//   CORVANITE_TEST_MEDIA, else the default build folder)
// Paths are rewritten to fixed stand-ins so the captures do not depend on the
// machine they were recorded on.

import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { it } from "vitest";
import { createNodeHost } from "../support/node-host";
import { engineFromEnv, shootFromEnv } from "../support/engine-env";

const out = join(__dirname, "..", "captures");

it("records the captures", async () => {
  const engine = engineFromEnv();
  const shoot = shootFromEnv();
  const work = mkdtempSync(join(tmpdir(), "corvanite-record-"));
  const lines: string[] = [];
  const host = createNodeHost({
    engine,
    runtimesRoot: join(work, "runtimes"),
    jobsDir: join(work, "jobs"),
    emit: (_event, payload) => void lines.push((payload as { line: string }).line),
  });
  const standIns: [string, string][] = [
    [shoot, "/media/sample-shoot"],
    [join(work, "runtimes"), "/runtimes"],
    [join(work, "exports"), "/exports"],
  ];
  const clean = (line: string) => standIns.reduce((text, [from, to]) => text.split(from).join(to), line);
  // Export progress comes in 1 % steps: a tenth of them shows the same.
  const thin = (kept: string[]) => {
    let shown = -1;
    return kept.filter((line) => {
      const parsed = JSON.parse(line) as { stage?: string; progress?: number };
      if (parsed.stage !== "exporting" || typeof parsed.progress !== "number") return true;
      if (parsed.progress - shown < 0.1) return false;
      shown = parsed.progress;
      return true;
    });
  };
  let n = 0;
  const record = async (name: string, command: string, job: Record<string, unknown>) => {
    lines.length = 0;
    let settle: unknown;
    try {
      settle = { resolved: await host.invoke("run_engine", { runId: `rec-${++n}`, command, job: JSON.stringify(job) }) };
    } catch (text) {
      settle = { rejected: text };
    }
    writeFileSync(join(out, `${name}.json`), JSON.stringify({ command, lines: thin(lines).map(clean) }, null, 1) + "\n");
    return { lines: [...lines], settle };
  };

  const scan = await record("scan", "scan", { roots: [join(shoot, "CamA"), join(shoot, "CamB"), join(shoot, "Zoom"), join(shoot, "Tascam")] });
  const scanResult = JSON.parse(scan.lines[scan.lines.length - 1]);
  await record("scan-no-roots", "scan", { roots: [] });
  const sync = await record("sync", "sync", { reportPath: scanResult.reportPath, removedSourcePaths: [], clipOrder: "video" });
  const syncResult = JSON.parse(sync.lines[sync.lines.length - 1]);
  // Only the unrelated clip and one recorder: nothing shares sound.
  const lonely = await record("scan-unrelated", "scan", {
    roots: [join(shoot, "CamB", "PRIVATE", "M4ROOT", "CLIP", "C0004.MP4"), join(shoot, "Tascam")],
  });
  await record("sync-no-shared", "sync", {
    reportPath: JSON.parse(lonely.lines[lonely.lines.length - 1]).reportPath,
    removedSourcePaths: [],
    clipOrder: "video",
  });
  const firstTwo = scanResult.inventory.clips.slice(0, 2) as { path: string }[];
  await record("waveform", "waveform", { sources: firstTwo.map((c) => ({ id: c.path, path: c.path, buckets: 64 })) });
  await record("export", "export", {
    reportPath: scanResult.reportPath,
    resultPath: syncResult.resultPath,
    target: "premiere",
    outPath: join(work, "exports", "Sample shoot_sync.xml"),
    options: { matchingTimecode: false, includeUnmatched: true, removedClipIds: [], collapseGaps: null, sequenceName: "Sample shoot · synced" },
  });
  rmSync(work, { recursive: true, force: true });
}, 600_000);
