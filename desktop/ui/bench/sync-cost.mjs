// What the page itself does while a sync runs: the built window page (dist/)
// in Debian's chromium over the fake shell, a sample shoot scanned, then a
// long sync whose progress lines arrive four a second (as the shell passes
// them on). Over the middle of the sync it prints chromium's own totals
// (script, style, layout and task time, and how many style and layout passes)
// from the DevTools Performance domain, the paints traced meanwhile, and the
// DOM changes by element. With --result, a short sync instead, and what the
// page does when its result arrives and the synced timeline is built: the
// long tasks (over 50 ms) from then until the timeline settles, what each
// spent its time on (a trace), and the functions that took the most of the
// longest (a sampled CPU profile). With --start, what the page does in the
// 1.5 s after the click that starts a sync (tasks by kind, the functions that
// took the most).
// Figures only, nothing asserted.
//   npm run build && node bench/sync-cost.mjs [--seconds 15] [--result | --start]

import { readFileSync } from "node:fs";
import { loadavg } from "node:os";
import { join } from "node:path";
import { build, preview } from "vite";
import { chromium } from "playwright-core";
import { chromiumArgs, chromiumPath } from "../scripts/chromium.mjs";
import { uiRoot } from "./timeline-page.mjs";

const i = process.argv.indexOf("--seconds");
const atResult = process.argv.includes("--result");
const atStart = process.argv.includes("--start");
const seconds = i > 0 ? Number(process.argv[i + 1]) : atResult ? 0 : 15;
const capture = (name) => JSON.parse(readFileSync(join(uiRoot, "tests", "captures", `${name}.json`), "utf8")).lines;

// A sync stretched over `seconds` + 10 s: the capture's opening and result,
// and between them progress lines four a second through its stages and files.
const PASS_MS = 250;
function longSync() {
  const lines = capture("sync");
  const progress = lines.map((l) => JSON.parse(l)).filter((v) => typeof v.stage === "string" && typeof v.progress === "number");
  const files = [...new Set(progress.map((v) => v.file).filter(Boolean))];
  const n = Math.round(((seconds + 10) * 1000) / PASS_MS);
  const out = lines.slice(0, 1);
  for (let k = 0; k < n; k++) {
    const stage = k < n / 2 ? "decoding" : "aligning";
    out.push(JSON.stringify({ stage, raw: stage, progress: 0.02 + (0.96 * k) / n, done: Math.floor((12 * k) / n), total: 12, file: files[k % files.length] ?? null, phase: null }));
  }
  out.push(lines[lines.length - 1]);
  return { lines: out };
}

const fake = await build({
  configFile: false,
  logLevel: "silent",
  root: uiRoot,
  build: { write: false, minify: false, lib: { entry: join(uiRoot, "tests/page/fake-host-entry.ts"), formats: ["iife"], name: "corvaniteFakeHost" } },
});
const fakeCode = (Array.isArray(fake) ? fake : [fake])[0].output.find((o) => o.type === "chunk").code;
const server = await preview({ root: uiRoot, configFile: join(uiRoot, "vite.config.ts"), logLevel: "error", preview: { host: "127.0.0.1", port: 0 } });
const { port } = server.httpServer.address();
const browser = await chromium.launch({ executablePath: chromiumPath, args: chromiumArgs });
try {
  const context = await browser.newContext({ viewport: { width: 1280, height: 820 } });
  const page = await context.newPage();
  page.on("pageerror", (e) => console.error("page error:", e.message));
  const config = {
    runs: { scan: [{ lines: capture("scan") }], sync: [longSync()], waveform: [{ lines: capture("waveform") }] },
    lineDelayMs: PASS_MS,
    answers: { pick_media: null, editor_running: false },
  };
  await page.addInitScript(`window.__corvaniteFakeConfig = ${JSON.stringify(config)};\n${fakeCode}`);
  await page.addInitScript(() => {
    localStorage.clear();
    for (const [k, v] of Object.entries({ "corvanite.lang": "en", "corvanite.theme": "dark", "corvanite.sound": "off" })) localStorage.setItem(k, v);
  });
  await page.goto(`http://127.0.0.1:${port}/`);
  await page.waitForSelector("#root .shell");
  await page.evaluate(() => window.__corvaniteFake.emit("drag-drop", { paths: ["/media/shoot/CamA", "/media/shoot/Zoom"] }));
  await page.waitForSelector(".orb[data-stage='shown']:not([disabled])", { timeout: 120_000 });
  await page.waitForTimeout(1500);
  if (atStart) await startCost(context, page);
  else await page.click(".orb");
  await page.waitForSelector(".hero[data-part='progress']");
  if (atResult) await resultCost(context, page);
  else if (!atStart) {
    await page.waitForTimeout(2000);

    const cdp = await context.newCDPSession(page);
    await cdp.send("Performance.enable");
    const metrics = async () => Object.fromEntries((await cdp.send("Performance.getMetrics")).metrics.map((m) => [m.name, m.value]));
    await page.evaluate(() => {
      const changed = (window.__changed = new Map());
      new MutationObserver((records) => {
        for (const r of records) {
          const el = r.target.nodeType === 1 ? r.target : r.target.parentElement;
          const key = `${el?.className || el?.tagName} ${r.type}${r.attributeName ? ":" + r.attributeName : ""}`;
          changed.set(key, (changed.get(key) ?? 0) + 1);
        }
      }).observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
    });
    const load0 = loadavg()[0];
    await browser.startTracing(page, { categories: ["devtools.timeline"] });
    const m0 = await metrics();
    await page.waitForTimeout(seconds * 1000);
    const m1 = await metrics();
    const trace = JSON.parse((await browser.stopTracing()).toString("utf8"));
    const phase = await page.locator(".shell").getAttribute("data-phase");
    const changed = await page.evaluate(() => [...window.__changed].sort((a, b) => b[1] - a[1]).slice(0, 10).map(([k, n]) => `${n} ${k}`));

    const d = (k) => m1[k] - m0[k];
    const ms = (k) => `${((1000 * d(k)) / seconds).toFixed(1)} ms/s`;
    const paints = trace.traceEvents.filter((e) => e.name === "Paint" && e.ph === "X");
    const paintMs = paints.reduce((s, e) => s + (e.dur ?? 0), 0) / 1000;
    console.log(`page during a sync, ${seconds} s (still syncing at the end: ${phase === "syncing"}; load ${load0.toFixed(1)} / ${loadavg()[0].toFixed(1)})`);
    console.log(`  task ${ms("TaskDuration")}, script ${ms("ScriptDuration")}, style ${ms("RecalcStyleDuration")} (${(d("RecalcStyleCount") / seconds).toFixed(1)}/s), layout ${ms("LayoutDuration")} (${(d("LayoutCount") / seconds).toFixed(1)}/s)`);
    console.log(`  paints ${(paints.length / seconds).toFixed(1)}/s, ${(paintMs / seconds).toFixed(1)} ms/s`);
    console.log(`  page changes (count, element, kind): ${changed.join("; ")}`);
  }
} finally {
  await browser.close();
  await new Promise((done) => server.httpServer.close(done));
}

// What the page does in the first 1.5 s after the click that starts a sync:
// its tasks by kind (a trace) and the functions that took the most (a
// sampled CPU profile).
async function startCost(context, page) {
  const cdp = await context.newCDPSession(page);
  await cdp.send("Profiler.enable");
  await cdp.send("Profiler.setSamplingInterval", { interval: 200 });
  await cdp.send("Profiler.start");
  await page.context().browser().startTracing(page, { categories: ["devtools.timeline", "toplevel"] });
  await page.click(".orb");
  await page.waitForTimeout(1500);
  const { profile } = await cdp.send("Profiler.stop");
  const trace = JSON.parse((await page.context().browser().stopTracing()).toString("utf8"));
  const kinds = ["FunctionCall", "TimerFire", "FireAnimationFrame", "EventDispatch", "UpdateLayoutTree", "Layout", "PrePaint", "Paint", "Layerize", "Commit", "HitTest", "MajorGC", "MinorGC", "ParseHTML", "EvaluateScript", "v8.compile"];
  const x = trace.traceEvents.filter((e) => e.ph === "X");
  console.log("page over the 1.5 s after a sync's click (ms by kind, all threads):");
  console.log("  " + kinds.map((k) => [k, x.filter((e) => e.name === k).reduce((s, e) => s + (e.dur ?? 0), 0) / 1000, x.filter((e) => e.name === k).length]).filter(([, v]) => v >= 0.5).map(([k, v, n]) => `${k} ${v.toFixed(1)} (${n})`).join(", "));
  printSelfTimes("self time", "sampled outside idle", selfTimes(profile, (_, f) => f.functionName !== "(idle)" && f.functionName !== "(program)"));
}

// The long tasks from the result's arrival until the synced timeline has
// settled (no long task for 3 s), and the functions that took the most of
// them by self time.
async function resultCost(context, page) {
  const cdp = await context.newCDPSession(page);
  await page.evaluate(() => {
    window.__long = [];
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) window.__long.push({ start: e.startTime, ms: e.duration });
    }).observe({ type: "longtask", buffered: false });
  });
  await cdp.send("Profiler.enable");
  await cdp.send("Profiler.setSamplingInterval", { interval: 200 });
  const started = await page.evaluate(() => performance.now());
  await cdp.send("Profiler.start");
  await page.context().browser().startTracing(page, { categories: ["devtools.timeline", "toplevel"] });
  const load0 = loadavg()[0];
  await page.waitForFunction(() => document.querySelector(".shell")?.getAttribute("data-phase") !== "syncing", null, { timeout: 300_000, polling: 100 });
  const arrived = await page.evaluate(() => performance.now());
  for (;;) {
    const quiet = await page.evaluate(() => {
      const last = window.__long.at(-1);
      return performance.now() - (last ? last.start + last.ms : 0);
    });
    if (quiet > 3000) break;
    await page.waitForTimeout(500);
  }
  const { profile } = await cdp.send("Profiler.stop");
  const trace = JSON.parse((await page.context().browser().stopTracing()).toString("utf8"));
  const long = await page.evaluate(() => window.__long);
  const phase = await page.locator(".shell").getAttribute("data-phase");
  console.log(`page at a sync's result (phase after: ${phase}; load ${load0.toFixed(1)} / ${loadavg()[0].toFixed(1)})`);
  const after = long.filter((t) => t.start + t.ms >= arrived - 1000);
  console.log(`  long tasks from the result on: ${after.length}, longest ${Math.max(0, ...after.map((t) => t.ms)).toFixed(0)} ms, total ${after.reduce((s, t) => s + t.ms, 0).toFixed(0)} ms`);
  // The trace's clock is not the page's either: its tasks are matched to the
  // long tasks by length and order.
  const main = trace.traceEvents.filter((e) => e.ph === "X" && (e.name === "RunTask" || e.name === "ThreadControllerImpl::RunTask") && e.dur > 50_000);
  const inside = (task) => trace.traceEvents.filter((e) => e.ph === "X" && e.tid === task.tid && e.pid === task.pid && e.ts >= task.ts && e.ts + (e.dur ?? 0) <= task.ts + task.dur);
  const kinds = ["FunctionCall", "TimerFire", "FireAnimationFrame", "EventDispatch", "UpdateLayoutTree", "Layout", "PrePaint", "Paint", "Layerize", "Commit", "HitTest", "MajorGC", "MinorGC"];
  for (const t of after) {
    const task = main.find((m) => Math.abs(m.dur / 1000 - t.ms) < 2);
    const parts = task ? kinds.map((k) => [k, inside(task).filter((e) => e.name === k).reduce((s, e) => s + e.dur, 0) / 1000]).filter(([, v]) => v >= 1) : [];
    console.log(`    at +${(t.start - arrived).toFixed(0)} ms: ${t.ms.toFixed(0)} ms${parts.length ? " (" + parts.map(([k, v]) => `${k} ${v.toFixed(0)}`).join(", ") + ")" : ""}`);
  }
  // Self time by function, over the samples taken in the longest of those
  // tasks. The profile's clock is not the page's: its start is taken as the
  // page time read just before it started (a few ms off at most).
  const longest = after.reduce((a, t) => (t.ms > a.ms ? t : a), after[0]);
  const inLongest = (atMs) => !longest || (started + atMs >= longest.start - 5 && started + atMs <= longest.start + longest.ms + 5);
  printSelfTimes("self time in the longest", "sampled", selfTimes(profile, inLongest));
}

// Self time by function over the profile's samples that `keep` (the sample's
// time since the profile started, in ms, and its call frame) lets in.
function selfTimes(profile, keep) {
  const byId = new Map(profile.nodes.map((n) => [n.id, n]));
  const self = new Map();
  let at = 0;
  let total = 0;
  profile.samples.forEach((id, k) => {
    at += profile.timeDeltas[k];
    const dt = (profile.timeDeltas[k + 1] ?? 0) / 1000;
    const f = byId.get(id).callFrame;
    if (!keep(at / 1000, f)) return;
    const key = `${f.functionName || "(anonymous)"} ${f.url.split("/").pop()}:${f.lineNumber + 1}`;
    self.set(key, (self.get(key) ?? 0) + dt);
    total += dt;
  });
  return { total, top: [...self].sort((a, b) => b[1] - a[1]).slice(0, 25) };
}

function printSelfTimes(title, what, { total, top }) {
  console.log(`  ${title} (${total.toFixed(0)} ms ${what}):`);
  for (const [k, v] of top) console.log(`    ${v.toFixed(1).padStart(7)} ms  ${k}`);
}
