// Style preview: shows one arrangement of the shared components, chosen by
// the query (view, theme, dir, lang, os). Used only for screenshots and the
// stylesheet's page tests; never part of the built interface.

const q = new URLSearchParams(location.search);
const root = document.documentElement;
root.dataset.theme = q.get("theme") === "light" ? "light" : "dark";
root.dataset.os = q.get("os") ?? "linux";
root.dir = q.get("dir") === "rtl" ? "rtl" : "ltr";
root.lang = q.get("lang") ?? (root.dir === "rtl" ? "he" : "en");

// Which layers each view shows; every element with data-view is a layer.
const views = {
  timeline: ['[data-view~="timeline"]', ".toasts"],
  menu: ['.workspace[data-view="timeline"]', ".menu", ".tooltip"],
  export: ['.workspace[data-view="timeline"]', ".export-menu", ".orb", ".dock"],
  sheet: ['.workspace[data-view="timeline"]', ".backdrop"],
  drop: ['.workspace[data-view="drop"]', ".update-card"],
  gate: ['.workspace[data-view="drop"]', ".gate"],
};
const view = views[q.get("view")] ? q.get("view") : "timeline";
const shown = new Set(views[view].flatMap((s) => [...document.querySelectorAll(s)]));
for (const el of document.querySelectorAll("[data-view]")) el.hidden = !shown.has(el);

if (view === "export") {
  const orb = document.querySelector(".orb");
  orb.dataset.mode = "export";
  orb.setAttribute("aria-label", "Export");
  orb.querySelector(".orb__label").textContent = "Export";
  orb.querySelector(".orb__fill").setAttribute("stroke-dashoffset", "0");
}

// Progress blocks: a still board of the falling-pieces game.
const board = [
  "00000000",
  "00000000",
  "00033000",
  "00003300",
  "00000000",
  "00000000",
  "10000000",
  "10000220",
  "10440220",
  "15544766",
  "88888888",
  "99999999",
];
const blocks = document.querySelector("[data-blocks]");
for (const row of board) {
  for (const c of row) {
    const cell = document.createElement("i");
    if (c !== "0") cell.dataset.c = c;
    blocks.append(cell);
  }
}

// Ruler: a major tick every 120 px, four minor ticks between.
const ruler = document.querySelector("[data-ruler]");
for (let i = 0; i < 60; i++) {
  const tick = document.createElement("span");
  tick.className = i % 5 === 0 ? "ruler__tick ruler__tick--major" : "ruler__tick";
  tick.style.left = `${i * 24}px`;
  ruler.append(tick);
  if (i % 5 === 0) {
    const label = document.createElement("span");
    label.className = "ruler__label";
    label.style.left = `${i * 24}px`;
    label.textContent = `00:${String(Math.floor(i / 5) * 2).padStart(2, "0")}:00`;
    ruler.append(label);
  }
}

// Label colours: a row of swatches and the open palette of all sixteen.
const swatches = document.querySelector("[data-swatches]");
for (const index of [15, 2, 7, 3, 12, 4]) {
  const swatch = document.createElement("button");
  swatch.className = "swatch";
  swatch.dataset.label = String(index);
  if (index === 7) swatch.setAttribute("aria-pressed", "true");
  swatches.append(swatch);
}
const palette = document.querySelector("[data-palette]");
for (let index = 0; index < 16; index++) {
  const cell = document.createElement("span");
  const swatch = document.createElement("button");
  swatch.className = index === 7 ? "swatch is-current" : "swatch";
  swatch.dataset.label = String(index);
  cell.append(swatch);
  palette.append(cell);
}

document.fonts.ready.then(() => root.setAttribute("data-ready", "true"));
