// The user's day in the window, run by the test host as the body of an async
// function after `const E2E = { marks, timeoutMs }`. Steps that need the real
// pointer, keyboard or a photograph go out through the window title
// ("e2e NN VERB ARGS"); app-e2e.sh performs them and answers with the file
// E2E.marks/NN, which the page waits for. Returns what the window showed and
// every final engine line, for the checks outside.
const bridge = window.__corvanite;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const started = Date.now();
const log = [];
const finals = { scan: [], sync: [], export: [] };
let pids = [];

bridge.listen('engine-line', ({ payload }) => {
  let line;
  try { line = JSON.parse(payload.line); } catch { return; }
  if (line.pid) pids.push(line.pid);
  if (line.inventory && line.reportPath) finals.scan.push(line);
  else if (line.timeline && line.resultPath) finals.sync.push(line);
  else if (line.outPath && line.syncCheck !== undefined) finals.export.push(line);
});

// A wait that runs out photographs the window as it is (the shot named
// "timed-out"), then fails with what the page showed.
const failWith = async (what) => {
  const at = Date.now() - started;
  const state = `shell phase ${phase()}; toasts ${JSON.stringify(toasts())}`;
  try { await outside('shot', 'timed-out'); } catch { /* the failure below says enough */ }
  throw new Error(`${what} (after ${at} ms; ${state})`);
};
// Waits for an event of the page. The long waits (the engine's work) are
// announced outside ("wait WHAT") when not met at once, so the harness can
// say where the day is; the short ones (toasts that come and go) are not.
const until = async (what, test, ms = E2E.timeoutMs) => {
  const end = Date.now() + ms;
  let announced = ms <= E2E.timeoutMs;
  for (;;) {
    const value = test();
    if (value) return value;
    if (Date.now() > end) await failWith(`timed out waiting for ${what}`);
    if (!announced) {
      announced = true;
      await outside('wait', what);
    }
    await sleep(50);
  }
};
// What a test gives within ms, or null: for a step that may be played again.
const within = async (test, ms) => {
  const end = Date.now() + ms;
  for (;;) {
    const value = test();
    if (value || Date.now() > end) return value || null;
    await sleep(50);
  }
};
const $ = (selector) => document.querySelector(selector);
const phase = () => $('.shell[data-phase]')?.dataset.phase ?? null;
const toasts = () => [...document.querySelectorAll('.toast[data-kind]')].map((t) => {
  const figures = t.querySelector('.toast__figures')?.textContent ?? null;
  const text = (t.querySelector('.toast__text')?.textContent ?? t.textContent).replace(/[\u2068\u2069]/g, '');
  return { kind: t.dataset.kind, text: figures ? text.slice(0, text.length - figures.length) : text, figures };
});
const orb = () => {
  const el = $('.orb[data-mode][data-stage]');
  return el ? { mode: el.dataset.mode, stage: el.dataset.stage } : null;
};
const counts = () => $('.topbar__counts')?.textContent.replace(/^·\s*/, '') ?? null;
// The side panel's figure: "11 of 12" once synced.
const hero = () => [...document.querySelectorAll('.hero__figure, .hero__of')].map((el) => el.textContent.trim()).join(' ') || null;

let seq = 0;
// One request to the outside, answered once it was carried out.
const outside = async (verb, ...args) => {
  seq += 1;
  const id = String(seq).padStart(2, '0');
  await bridge.invoke('plugin:window|set_title', { value: ['e2e', id, verb, ...args].join(' ') });
  const mark = `${E2E.marks}/${id}`;
  const end = Date.now() + 600_000;
  while (!(await bridge.invoke('plugin:fs|exists', { path: mark }))) {
    if (Date.now() > end) throw new Error(`no answer from outside to ${verb} (after ${Date.now() - started} ms)`);
    await sleep(60);
  }
};
// Fonts loaded and two frames painted: what the page holds is on the screen.
const painted = async () => {
  await document.fonts.ready;
  for (let i = 0; i < 2; i += 1) await new Promise((r) => requestAnimationFrame(r));
};
const shot = async (name) => {
  await painted();
  log.push({ shot: name, at: Date.now() - started, phase: phase(), orb: orb(), counts: counts(), hero: hero(),
             toasts: toasts(), dir: document.documentElement.dir || null });
  await outside('shot', name);
};
const centre = (el) => {
  const r = el.getBoundingClientRect();
  return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];
};
const click = (el) => outside('click', ...centre(el));
const key = (keys) => outside('key', keys);

// 1. The drop (delivered by the host) scans the card folders.
await until('the scanned inventory', () => phase() === 'ready' && finals.scan.length > 0, 900_000);
await until('the sync button', () => orb()?.mode === 'ready' && orb()?.stage === 'shown');
await sleep(700);
await shot('scanned');

// 2. Sync from the orb.
await click($('.orb'));
await until('the sync to start', () => phase() === 'syncing' || phase() === 'synced');
if (phase() === 'syncing') await shot('syncing');
await until('the synced timeline', () => phase() === 'synced' && finals.sync.length > 0, 900_000);
await until('the export button', () => orb()?.mode === 'export' && orb()?.stage === 'shown');
await sleep(1500); // the landing and the waveforms
await shot('synced');
const heroSynced = hero();

// 3. Remove one clip (a camera clip, picked by its name on the timeline), then undo.
const timeline = finals.sync[finals.sync.length - 1].timeline;
const names = new Set(timeline.clips.filter((c) => c.kind === 'video').map((c) => c.name));
const label = await until('a named clip on the timeline', () =>
  [...document.querySelectorAll('.lane__body div[aria-hidden="true"]')].find(
    (el) => names.has(el.textContent.trim()) && el.getBoundingClientRect().width > 40));
const removedName = label.textContent.trim();
await click(label);
await key('Delete');
// A key press was once lost at load 60 while the window took the focus back: the clip stayed
// selected and no toast came. A minute later, with the page answering all along, it is pressed again.
const removal = () => toasts().find((t) => t.text.includes(removedName));
if (!(await within(removal, 60_000))) {
  await outside('wait', 'the removal toast (Delete pressed again)');
  await key('Delete');
}
const removedToast = await until('the removal toast', removal);
await sleep(800); // the side panel's figure counts down
await shot('clip-removed');
const heroRemoved = hero();
await key('ctrl+z');
const undoneToast = await until('the undo toast', () =>
  toasts().find((t) => t.text.includes(removedName) && t.text !== removedToast.text));
await sleep(800);
await shot('clip-restored');
const heroRestored = hero();

// 4. Hebrew and back, from the settings sheet.
const switchLanguage = async (code, dir) => {
  await click($('[data-action=settings]'));
  const select = await until('the language list', () => $('.settings-sheet select'));
  select.value = code;
  select.dispatchEvent(new Event('change', { bubbles: true }));
  await until(`the ${code} page`, () => (document.documentElement.dir || 'ltr') === dir);
  await sleep(500);
  await shot(`settings-${code}`);
  await key('Escape');
  await until('the settings to close', () => !$('.settings-sheet'));
  await sleep(500);
  await shot(`window-${code}`);
  return { dir: document.documentElement.dir, lang: document.documentElement.lang, counts: counts() };
};
const hebrew = await switchLanguage('he', 'rtl');
const english = await switchLanguage('en', 'ltr');

// 5. Export to Resolve and to Premiere through the save dialogs (answered by the host).
const exportThrough = async (button, name) => {
  await click($('.orb'));
  const hint = await until('the export menu', () => $('.export-menu__hint[data-hint]'));
  await sleep(400);
  if (name === 'resolve') await shot('export-menu');
  const before = finals.export.length;
  const old = new Set(toasts().map((t) => t.text));
  await click($(`.export-row[data-target=${name}] [data-action=${button}]`));
  await until(`the ${name} export`, () => finals.export.length > before, 900_000);
  const toast = await until(`the ${name} sync check`, () => toasts().find((t) => t.figures && !old.has(t.text)));
  await sleep(600);
  await shot(`exported-${name}`);
  return { hint: hint.dataset.hint, toast, result: finals.export[finals.export.length - 1] };
};
const resolve = await exportThrough('export', 'resolve');
await outside('dismiss'); // the "how to open it in Resolve" notice
const premiere = await exportThrough('save', 'premiere');

return {
  log, pids: [...new Set(pids)], finals, removedName, removedToast, undoneToast,
  hero: { synced: heroSynced, removed: heroRemoved, restored: heroRestored },
  hebrew, english, resolve, premiere, elapsedMs: Date.now() - started,
};
