// Timeline benchmark: a synthetic day of 4,000 clips in 24 lanes with
// waveform peaks, drawn by the real view in Debian's chromium. Prints the
// first draw, zoom steps and hovers; targets: a zoom redraw within 30 ms, a
// hover within 4 ms. Figures only, nothing asserted.
//   node bench/timeline-bench.mjs [--lanes 24] [--clips 4000] [--dpr 1] [--runs 20]

import { cpus, loadavg } from "node:os";
import { openHarness, startHarness } from "./timeline-page.mjs";

const arg = (name, fallback) => {
  const i = process.argv.indexOf("--" + name);
  return i > 0 ? Number(process.argv[i + 1]) : fallback;
};
const lanes = arg("lanes", 24);
const clips = arg("clips", 4000);
const dpr = arg("dpr", 1);
const runs = arg("runs", 20);

const h = await startHarness();
try {
  const { page } = await openHarness(h, {}, { width: 1280, height: 820, deviceScaleFactor: dpr });
  const figures = await page.evaluate(
    async ({ lanes, clips, runs }) => {
      const tl = window.__timeline;
      // After the render's microtasks (the view renders there and paints the
      // canvases a slice allows), then the frames that paint the lanes left
      // waiting, with style and layout forced.
      const settled = () =>
        new Promise((done) => {
          const ch = new MessageChannel();
          ch.port1.onmessage = () => {
            const rest = () => {
              if (tl.paintsWaiting() > 0) return requestAnimationFrame(rest);
              void document.body.offsetHeight;
              done();
            };
            rest();
          };
          ch.port2.postMessage(0);
        });
      const nextFrame = () => new Promise((done) => requestAnimationFrame(() => setTimeout(done, 0)));
      async function time(act) {
        const t0 = performance.now();
        act();
        await settled();
        const work = performance.now() - t0;
        await nextFrame();
        return { work, frame: performance.now() - t0 };
      }
      const stats = (list, key) => {
        const v = list.map((x) => x[key]).sort((a, b) => a - b);
        return { median: v[Math.floor(v.length / 2)], p90: v[Math.floor(v.length * 0.9)], max: v[v.length - 1] };
      };

      const day = tl.synth(lanes, clips);
      const made = { clips: day.timeline.clips.length, tracks: day.timeline.tracks.length };
      const first = await time(() => tl.load(day.timeline, day.peaks));
      await nextFrame();
      const drawn = document.querySelectorAll(".lane__canvas").length;

      const key = (k) => window.dispatchEvent(new KeyboardEvent("keydown", { key: k, bubbles: true }));
      const zooms = [];
      // Zoom in from fit through several steps and back out again.
      for (let i = 0; i < runs; i++) zooms.push(await time(() => key(i % 8 < 4 ? "=" : "-")));
      tl.store.dispatch({ type: "view", zoom: 0, scrollSec: 0 });
      await nextFrame();

      // Hovers: the pointer moves from clip to clip along the lanes.
      const bodies = [...document.querySelectorAll(".lane__body")];
      const points = [];
      for (let i = 0; i < runs; i++) {
        const body = bodies[i % Math.min(bodies.length, 8)].getBoundingClientRect();
        points.push({ el: bodies[i % Math.min(bodies.length, 8)], x: body.left + 40 + ((i * 97) % (body.width - 80)), y: body.top + 30 });
      }
      // Only moves that land on a clip count: a move over an empty stretch costs less.
      const hovers = [];
      let moves = 0;
      for (const p of points) {
        moves += 1;
        const took = await time(() =>
          p.el.querySelector("canvas").dispatchEvent(new PointerEvent("pointermove", { bubbles: true, clientX: p.x, clientY: p.y, pointerId: 1 })),
        );
        if (tl.store.getState().hover !== null) hovers.push(took);
      }
      const hover = hovers.length ? { work: stats(hovers, "work"), frame: stats(hovers, "frame") } : null;
      return { made, drawn, first, zoom: { work: stats(zooms, "work"), frame: stats(zooms, "frame") }, hover, hits: hovers.length, moves };
    },
    { lanes, clips, runs },
  );
  const ms = (v) => v.toFixed(1).padStart(6) + " ms";
  const line = (name, s) => `${name.padEnd(28)} median ${ms(s.median)}   p90 ${ms(s.p90)}   max ${ms(s.max)}`;
  console.log(`timeline benchmark: ${figures.made.clips} clips in ${figures.made.tracks} lanes (${figures.drawn} lane canvases), 1280 x 820, pixel ratio ${dpr}, ${runs} runs`);
  console.log(`machine: ${cpus().length} cores, load average ${loadavg().map((v) => v.toFixed(1)).join(" ")} (figures grow with the load)`);
  console.log(`first draw                   work ${ms(figures.first.work)}   to next frame ${ms(figures.first.frame)}`);
  console.log(line("zoom step (work)", figures.zoom.work) + "   target <= 30 ms");
  console.log(line("zoom step (to next frame)", figures.zoom.frame));
  if (figures.hover) {
    console.log(line("hover (work)", figures.hover.work) + `   target <= 4 ms (${figures.hits} of ${figures.moves} moves on a clip)`);
    console.log(line("hover (to next frame)", figures.hover.frame));
  } else console.log(`hover: none of the ${figures.moves} moves landed on a clip`);
} finally {
  await h.close();
}
