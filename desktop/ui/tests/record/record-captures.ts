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
import { waveformJob } from "../../src/controller/jobs";
import { initialSessionState } from "../../src/store/session-state";

const out = join(__dirname, "..", "captures");

/** The node host over the engine and shoot of the environment, in a fresh work folder; `lines` collects every engine line. */
function recordingHost() {
  const shoot = shootFromEnv();
  const work = mkdtempSync(join(tmpdir(), "corvanite-record-"));
  const lines: string[] = [];
  const host = createNodeHost({
    engine: engineFromEnv(),
    runtimesRoot: join(work, "runtimes"),
    jobsDir: join(work, "jobs"),
    emit: (_event, payload) => void lines.push((payload as { line: string }).line),
  });
  return { shoot, work, lines, host };
}

it("records the captures", async () => {
  const { shoot, work, lines, host } = recordingHost();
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

// The sample shoot as the timeline draws it (the scan's inventory, the sync's
// model and every clip's peaks at the window's own bucket counts), for the
// timeline's view tests and its screenshots (bench/timeline-shots.mjs):
//   npm run record-captures -- -t "timeline sample"
it("records the timeline sample", async () => {
  const { shoot, work, lines, host } = recordingHost();
  let n = 0;
  const run = async (command: string, job: Record<string, unknown>) => {
    lines.length = 0;
    await host.invoke("run_engine", { runId: `sample-${++n}`, command, job: JSON.stringify(job) });
    return lines.map((line) => JSON.parse(line) as Record<string, unknown>);
  };
  const scan = (await run("scan", { roots: ["CamA", "CamB", "Zoom", "Tascam"].map((d) => join(shoot, d)) })).at(-1)!;
  const sync = (await run("sync", { reportPath: scan.reportPath, removedSourcePaths: [], clipOrder: "video" })).at(-1)!;
  const timeline = sync.timeline as { clips: { path: string }[] };
  const paths = [...new Set(timeline.clips.map((c) => c.path))];
  const peaks: Record<string, unknown> = {};
  for (const line of await run("waveform", waveformJob({ ...initialSessionState, clips: timeline.clips } as never, paths))) {
    if (line.partial === "peaks") Object.assign(peaks, line.peaks);
  }
  // Two decodes run at once: the peaks come in either order, and are kept by path.
  const byPath = Object.fromEntries(Object.entries(peaks).sort(([a], [b]) => (a < b ? -1 : 1)));
  const text = JSON.stringify({ inventory: scan.inventory, timeline, peaks: byPath })
    .split(shoot).join("/media/sample-shoot")
    .split(join(work, "runtimes")).join("/runtimes");
  writeFileSync(join(__dirname, "..", "unit", "timeline", "sample-shoot.json"), text);
  rmSync(work, { recursive: true, force: true });
}, 600_000);
