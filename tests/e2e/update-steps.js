// The update flow in the window, run by the test host as the body of an async
// function after `const E2E = { marks, timeoutMs }`; update-e2e.sh serves the
// feed and answers the requests made through the window title. The program
// restarts once (the installed update), so the script runs twice; the second
// run's requests carry other numbers, and its result ends the program.
const bridge = window.__corvanite;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const started = Date.now();
const RUN_KEY = 'corvanite.e2e.update.run';
const run = localStorage.getItem(RUN_KEY) === '1' ? 2 : 1;
const $ = (selector) => document.querySelector(selector);
const text = (selector) => $(selector)?.textContent.trim() ?? null;

const until = async (what, test, ms = E2E.timeoutMs) => {
  const end = Date.now() + ms;
  for (;;) {
    const value = test();
    if (value) return value;
    if (Date.now() > end) throw new Error(`run ${run}: timed out waiting for ${what} after ${Date.now() - started} ms`);
    await sleep(50);
  }
};

let seq = 0;
const outside = async (verb, ...args) => {
  seq += 1;
  const id = `${run}-${String(seq).padStart(2, '0')}`;
  await bridge.invoke('plugin:window|set_title', { value: ['e2e', id, verb, ...args].join(' ') });
  const mark = `${E2E.marks}/${id}`;
  const end = Date.now() + 600_000;
  while (!(await bridge.invoke('plugin:fs|exists', { path: mark }))) {
    if (Date.now() > end) throw new Error(`run ${run}: no answer from outside to ${verb}`);
    await sleep(60);
  }
};
const shot = async (name) => {
  await document.fonts.ready;
  for (let i = 0; i < 2; i += 1) await new Promise((r) => requestAnimationFrame(r));
  await outside('shot', name);
};
const click = (el) => {
  const r = el.getBoundingClientRect();
  return outside('click', Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2));
};

if (run === 1) {
  // The feed names a required 0.3.0 whose package on the server is damaged.
  const button = await until('the required-update gate', () => $('.gate .btn--primary'));
  await sleep(600);
  const required = { title: text('.gate__title'), body: text('.gate__body'), button: button.textContent };
  await shot('update-required');
  await click(button);
  const retry = await until('the refused package', () => {
    const b = $('.gate .btn--primary');
    return b && b.textContent !== required.button ? b : null;
  });
  await sleep(400);
  const refused = { line: text('.gate .update-card__body'), button: retry.textContent };
  await shot('update-refused');
  localStorage.setItem('corvanite.e2e.update.first', JSON.stringify({ required, refused }));
  // The right package goes up (and the feed moves on to an optional 0.3.1); try again.
  await outside('fix');
  localStorage.setItem(RUN_KEY, '1');
  await click(retry);
  // The program installs and restarts; the restarted program's run answers.
  // The page keeps this promise: WebKit fails a call whose promise the
  // collector took ("no longer reachable"), and a slow install gives it time.
  window.__corvanite_e2e_restart = new Promise(() => {});
  return await window.__corvanite_e2e_restart;
}

// After the restart: the optional 0.3.1 shows as the card and in the sheet.
localStorage.removeItem(RUN_KEY);
const card = await until('the update card', () => $('.update-card'));
await sleep(600);
const found = { card: card.textContent, pill: text('.pill') };
await shot('update-card-after-restart');
await click($('.pill'));
await until('the updates sheet', () => $('.updates-sheet'));
await sleep(500);
found.sheet = text('.updates-sheet .row__sub');
await shot('update-sheet');
return { first: JSON.parse(localStorage.getItem('corvanite.e2e.update.first')), found, elapsedMs: Date.now() - started };
