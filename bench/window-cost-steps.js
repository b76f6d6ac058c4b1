// The page side of bench/window-cost.sh, run by the test host as the body of
// an async function after `const BENCH = { marks, session }`. It brings the
// window to each state, waits until every animation has finished, then asks
// the script outside (through the window title, "bench NN VERB ARGS",
// answered by the file BENCH.marks/NN) to photograph it and measure 30 s of
// CPU, and times 50 trivial window commands. Canvas drawing calls are counted
// throughout, to show the timeline repaints only on change.
const bridge = window.__corvanite;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const $ = (selector) => document.querySelector(selector);
const phase = () => $('.shell[data-phase]')?.dataset.phase ?? null;
const orb = () => {
  const el = $('.orb[data-mode][data-stage]');
  return el ? { el, mode: el.dataset.mode, stage: el.dataset.stage } : null;
};
const started = Date.now();
const until = async (what, test, ms = 300_000, every = 100) => {
  const end = Date.now() + ms;
  for (;;) {
    const value = test();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what} (phase ${phase()})`);
    await sleep(every);
  }
};

// Every drawing call on a 2D canvas, counted.
const draws = { n: 0 };
for (const name of ['fillRect', 'clearRect', 'strokeRect', 'fill', 'stroke', 'drawImage', 'putImageData', 'fillText']) {
  const original = CanvasRenderingContext2D.prototype[name];
  CanvasRenderingContext2D.prototype[name] = function (...args) {
    draws.n += 1;
    return original.apply(this, args);
  };
}

const finals = { scan: 0, sync: 0, export: 0 };
const lines = { n: 0 };
let syncResultAt = 0; // when the sync's result line reached the page (epoch ms)
bridge.listen('engine-line', ({ payload }) => {
  lines.n += 1;
  let line;
  try { line = JSON.parse(payload.line); } catch { return; }
  if (line.inventory && line.reportPath) finals.scan += 1;
  else if (line.timeline && line.resultPath) {
    finals.sync += 1;
    syncResultAt = Date.now();
  }
  else if (line.outPath && line.syncCheck !== undefined) finals.export += 1;
});

let seq = 0;
// One request to the script outside; resolves once it was carried out. The
// answer is looked for once a second, and not at all for the first `quietMs`
// (a measurement): the wait itself should cost nothing.
const outside = async (verb, ...args) => {
  const quietMs = verb === 'measure' ? 31_000 : 0;
  seq += 1;
  const id = String(seq).padStart(2, '0');
  await bridge.invoke('plugin:window|set_title', { value: ['bench', id, verb, ...args].join(' ') });
  const mark = `${BENCH.marks}/${id}`;
  await sleep(quietMs);
  const end = Date.now() + 120_000;
  while (!(await bridge.invoke('plugin:fs|exists', { path: mark }))) {
    if (Date.now() > end) throw new Error(`no answer from outside to ${verb}`);
    await sleep(1000);
  }
};

const stats = (ms) => {
  const sorted = [...ms].sort((a, b) => a - b);
  const mid = sorted.length ? sorted[Math.floor(sorted.length / 2)] : null;
  const r = (v) => (v === null ? null : Math.round(v * 10) / 10);
  return { n: sorted.length, medianMs: r(mid), worstMs: r(sorted.length ? sorted[sorted.length - 1] : null) };
};
const timeOne = async () => {
  const t0 = performance.now();
  await bridge.invoke('plugin:app|version');
  return performance.now() - t0;
};
const replies = async (n = 50) => {
  const ms = [];
  for (let i = 0; i < n; i += 1) {
    ms.push(await timeOne());
    await sleep(20);
  }
  return stats(ms);
};
const running = () => document.getAnimations().filter((a) => a.playState === 'running').map((a) => a.animationName ?? 'transition');
// Everything that moves has finished (or holds) and nothing has been drawn
// or heard from an engine (waveforms come after a sync) for 10 s: at rest.
const settle = async () => {
  const t0 = Date.now();
  await document.fonts.ready;
  let quietSince = Date.now();
  let seen = -1;
  await until('the window to come to rest', () => {
    const activity = draws.n + lines.n;
    if (activity !== seen || running().length > 0) {
      seen = activity;
      quietSince = Date.now();
    }
    return Date.now() - quietSince >= 10_000;
  }, 300_000, 250);
  return Date.now() - t0;
};

const results = [];
const facts = () => {
  const root = document.documentElement.dataset;
  return { ambient: root.ambient ?? null, hostWindow: root.hostWindow ?? null, hostAnimations: root.hostAnimations ?? null };
};
const rest = async (state) => {
  const settleMs = await settle();
  const before = draws.n;
  const seen = facts();
  await outside('measure', state);
  const canvasDraws = draws.n - before;
  results.push({ state, settleMs, canvasDraws, facts: seen, replies: await replies() });
};

await outside('focus');
if (BENCH.session === 'empty') {
  await until('the drop screen', () => $('.drop__frame'));
  await rest('empty');
  return { results };
}

// The card folders, added through the media picker (its steps played by the host).
await until('the drop screen', () => $('.drop [data-action=add-media]'));
await sleep(500);
$('.drop [data-action=add-media]').click();
await until('the scanned inventory', () => phase() === 'ready' && finals.scan > 0 && orb()?.stage === 'shown', 600_000);
await rest('scanned');

// A sync, with trivial commands timed all along it.
await outside('snap', 'sync-start');
await sleep(700);
const syncClickAt = Date.now();
orb().el.click();
await until('the sync to start', () => phase() === 'syncing' || finals.sync > 0, 60_000, 20);
const during = [];
// What changes in the page while it syncs: DOM mutations by the element they
// touch, and the animations seen running.
const changed = new Map();
const nameOf = (node) => {
  const el = node.nodeType === 1 ? node : node.parentElement;
  if (!el) return '?';
  const named = el.closest('[class]');
  return named ? `${named.tagName.toLowerCase()}.${String(named.className.baseVal ?? named.className).split(' ')[0]}` : el.tagName.toLowerCase();
};
const watcher = new MutationObserver((records) => {
  if (phase() !== 'syncing') return; // the synced timeline's arrival is not the sync's cost
  for (const r of records) {
    const key = `${nameOf(r.target)} ${r.type}${r.attributeName ? `:${r.attributeName}` : ''}`;
    changed.set(key, (changed.get(key) ?? 0) + 1);
  }
});
watcher.observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
const animationsSeen = new Set();
const drawsBefore = draws.n;
const linesBefore = lines.n;
const syncStart = Date.now();
let worstAt = 0;
let syncDraws = 0; // up to the last look that still saw the sync running
while (phase() === 'syncing') {
  const at = Date.now() - syncStart;
  during.push(await timeOne());
  if (during.at(-1) >= Math.max(...during)) worstAt = at;
  if (during.length === 40) outside('photo', 'syncing').catch(() => {});
  // The bench runs in the page it measures: its own probing is kept to five
  // replies and one look at the animations (which flushes style) a second.
  if (during.length % 5 === 1) for (const a of document.getAnimations()) if (a.playState === 'running') animationsSeen.add(`${nameOf(a.effect?.target ?? document.body)} ${a.animationName ?? a.transitionProperty ?? 'transition'}`);
  await sleep(200);
  if (phase() === 'syncing') syncDraws = draws.n - drawsBefore;
}
watcher.disconnect();
const mutations = [...changed].sort((a, b) => b[1] - a[1]).slice(0, 12).map(([k, n]) => `${n} ${k}`);
await until('the synced timeline', () => phase() === 'synced' && finals.sync > 0, 600_000);
// The clock times split the sync's row in two outside: while the engine works
// (the click up to the result line) and the result's arrival (the synced
// timeline built, up to this snap).
await outside('snap', 'sync-end', syncClickAt, syncResultAt);
results.push({ state: 'to its result', syncMs: syncResultAt - syncClickAt, replies: { ...stats(during), worstAtMs: worstAt } });
results.push({ state: 'the result arriving', syncMs: Date.now() - syncResultAt });
results.push({ state: 'during a sync', canvasDraws: syncDraws, engineLines: lines.n - linesBefore, syncMs: Date.now() - syncStart, replies: { ...stats(during), worstAtMs: worstAt }, mutations, animations: [...animationsSeen] });
await until('the export button', () => orb()?.mode === 'export' && orb()?.stage === 'shown');
await rest('synced');

// What the probing above costs the window by itself: the same five replies and
// one look at the animations a second, at rest in the synced state. The sync's
// own cost is its row less this one.
{
  let probing = true;
  const probes = [];
  const loop = (async () => {
    while (probing) {
      probes.push(await timeOne());
      if (probes.length % 5 === 1) document.getAnimations();
      await sleep(200);
    }
  })();
  await outside('measure', 'probing');
  probing = false;
  await loop;
  results.push({ state: 'probing', replies: stats(probes) });
}

// The pointer over the lanes: a hover repaints no canvas.
const lanes = $('.lanes')?.getBoundingClientRect();
if (lanes) {
  const before = draws.n;
  // Trivial commands timed all along the pointer's path.
  const hovering = [];
  let moving = true;
  const moved = outside('hover', Math.round(lanes.left + 40), Math.round(lanes.top + 30), Math.round(lanes.right - 40), Math.round(lanes.top + 150))
    .finally(() => { moving = false; });
  while (moving) {
    hovering.push(await timeOne());
    await sleep(20);
  }
  await moved;
  await sleep(500);
  results.push({ state: 'hover over the timeline', canvasDraws: draws.n - before, replies: stats(hovering) });
}

// An export to Resolve through the save dialog (answered by the host).
orb().el.click();
await until('the export menu', () => $('.export-row[data-target=resolve] [data-action=export]'));
await sleep(400);
$('.export-row[data-target=resolve] [data-action=export]').click();
await until('the export', () => finals.export > 0, 600_000);
await outside('dismiss'); // the "how to open it in Resolve" notice
await rest('exported');

return { results, elapsedMs: Date.now() - started };
