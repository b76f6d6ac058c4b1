// Screenshots of the sample shoot's timeline (the engine's own model and
// peaks, recorded into tests/unit/timeline/sample-shoot.json by
// tests/record/record-captures.ts): both themes, a selection with a hover
// tooltip (dark, light over a not-synced clip, and over the corrected
// recorder with its drift), the context menu, zoomed in with the playhead, gap closing off, and a pixel
// ratio of 2.
//   node bench/timeline-shots.mjs [out-folder]      (default: ../../build/ui-timeline)

import { mkdirSync, readFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { openHarness, startHarness, uiRoot } from "./timeline-page.mjs";

const out = resolve(process.argv[2] ?? join(uiRoot, "..", "..", "build", "ui-timeline"));
mkdirSync(out, { recursive: true });
const sample = JSON.parse(readFileSync(join(uiRoot, "tests", "unit", "timeline", "sample-shoot.json"), "utf8"));

// A point over a clip as drawn: the pointer walks along the lane until the
// view reports the clip under it.
async function clipBox(page, id, lane) {
  const box = await page.evaluate(
    ([id, lane]) => {
      const c = window.__timeline.store.getState().clips.find((x) => x.id === id);
      const r = document.querySelector(`.lane[data-lane="${lane ?? c.trackId}"] .lane__body`).getBoundingClientRect();
      return { left: r.left, right: r.right, y: r.top + 30 };
    },
    [id, lane],
  );
  for (let x = box.left + 2; x < box.right; x += 3) {
    await page.mouse.move(x, box.y);
    if ((await page.evaluate(() => window.__timeline.store.getState().hover)) === id) return { x: x + 4, y: box.y };
  }
  throw new Error(`clip ${id} is not drawn`);
}

// Two clips selected (a camera and a recorder), then the pointer resting on
// `id` until its tooltip shows.
async function selectAndHover(page, id) {
  await page.evaluate(() => window.__timeline.store.dispatch({ type: "select", ids: ["s1_video0", "s11_audio0"] }));
  const b = await clipBox(page, id);
  await page.mouse.move(b.x, b.y);
  await page.waitForTimeout(700);
}

const shots = [
  ["sample-dark", {}, async () => {}],
  ["sample-light", { theme: "light" }, async () => {}],
  ["sample-selected-hover", {}, (page) => selectAndHover(page, "s5_video0")],
  ["sample-light-selected-hover", { theme: "light" }, (page) => selectAndHover(page, "s7_video0")],
  ["sample-corrected-recorder-hover", {}, (page) => selectAndHover(page, "s11_audio0")],
  ["sample-menu", {}, async (page) => {
    const b = await clipBox(page, "s7_video0");
    await page.mouse.click(b.x, b.y, { button: "right" });
    await page.waitForTimeout(300);
  }],
  ["sample-zoomed-playhead", {}, async (page) => {
    await page.evaluate(() => {
      const st = window.__timeline.store;
      st.dispatch({ type: "view", zoom: 24, scrollSec: 40 });
      st.dispatch({ type: "playhead", sec: 61.3 });
    });
    await page.waitForTimeout(200);
  }],
  ["sample-gaps-off-review-filter", { closeGaps: "off" }, async (page) => {
    await page.evaluate(() => window.__timeline.store.dispatch({ type: "toggle", key: "reviewFilter" }));
  }],
  ["sample-hebrew", { lang: "he" }, async () => {}],
];

// Before the sync (pending lanes), and a moment into the landing.
const stages = [
  ["sample-pending", async (page) => {}],
  ["sample-landing", async (page) => {
    await page.evaluate((s) => window.__timeline.load(s.timeline, s.peaks, true), sample);
    await page.waitForTimeout(330);
  }],
];

const h = await startHarness();
try {
  for (const [name, query, act] of shots) {
    const { page, close } = await openHarness(h, query);
    await page.evaluate((s) => window.__timeline.load(s.timeline, s.peaks), sample);
    await page.waitForTimeout(400);
    await act(page);
    await page.screenshot({ path: join(out, `${name}.png`) });
    await close();
    console.log(join(out, `${name}.png`));
  }
  for (const [name, act] of stages) {
    const { page, close } = await openHarness(h);
    await page.evaluate((s) => window.__timeline.loadPending(s.inventory, s.peaks), sample);
    await page.waitForTimeout(300);
    await act(page);
    await page.screenshot({ path: join(out, `${name}.png`) });
    await close();
    console.log(join(out, `${name}.png`));
  }
  const { page, close } = await openHarness(h, {}, { deviceScaleFactor: 2 });
  await page.evaluate((s) => window.__timeline.load(s.timeline, s.peaks), sample);
  await page.waitForTimeout(400);
  await page.screenshot({ path: join(out, "sample-dpr2.png"), clip: { x: 292, y: 64, width: 700, height: 420 } });
  await close();
  console.log(join(out, "sample-dpr2.png"));
} finally {
  await h.close();
}
