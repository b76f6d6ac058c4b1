// The setup page in Debian's chromium: language choice, the three page
// functions, the commands it sends, the browser preview, and screenshots of
// every view in both languages.
//
//   node --test tests/setup/setup-page.test.mjs   (SETUP_PAGE_ROOT, SETUP_SHOTS, SETUP_NODE_MODULES)

import assert from "node:assert/strict";
import { mkdirSync, readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { extname, join, resolve } from "node:path";
import { after, before, describe, test } from "node:test";

const pageRoot = process.env.SETUP_PAGE_ROOT;
const shots = process.env.SETUP_SHOTS;
const require = createRequire(resolve(process.env.SETUP_NODE_MODULES, "playwright-core", "package.json"));
const { chromium } = require("playwright-core");

const ORIGIN = "http://setup.test";
const TYPES = { ".html": "text/html", ".svg": "image/svg+xml", ".woff2": "font/woff2" };
let browser;

before(async () => {
  // launch() gives chromium a fresh profile of its own, removed on close.
  mkdirSync(shots, { recursive: true });
  browser = await chromium.launch({
    executablePath: "/usr/bin/chromium",
    args: [
      "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
      "--disable-background-networking", "--disable-component-update", "--disable-sync",
    ],
  });
});

after(async () => {
  await browser?.close();
});

// Opens the page as the window serves it (every key from the page folder).
// `channel` installs a recording `window.__corvanite` before the page runs.
async function open({ query = "", locale = "en-US", channel = false, reducedMotion = "reduce" } = {}) {
  const context = await browser.newContext({ locale, viewport: { width: 520, height: 340 }, reducedMotion });
  await context.route(`${ORIGIN}/**`, (route) => {
    const key = new URL(route.request().url()).pathname;
    try {
      const body = readFileSync(join(pageRoot, key === "/" ? "index.html" : key));
      route.fulfill({ status: 200, contentType: TYPES[extname(key)] ?? "application/octet-stream", body });
    } catch {
      route.fulfill({ status: 404, body: "" });
    }
  });
  const page = await context.newPage();
  if (channel) {
    await page.addInitScript(() => {
      const sent = [];
      window.__sent = sent;
      window.__corvanite = Object.freeze({
        invoke: (name) => { sent.push(name); return Promise.resolve(null); },
        listen: () => () => {},
      });
    });
  }
  await page.goto(`${ORIGIN}/index.html${query}`);
  await page.evaluate(() => document.fonts.ready);
  return { page, close: () => context.close() };
}

const texts = (page) =>
  page.evaluate(() => ({
    lang: document.documentElement.lang,
    dir: document.documentElement.dir,
    title: document.querySelector('[data-t="installing"]').textContent,
    status: document.getElementById("status").textContent,
    percent: document.getElementById("percent").textContent,
    fill: document.getElementById("fill").style.width,
    error: document.getElementById("error-text").textContent,
    footer: document.getElementById("version").textContent,
    visible: [...document.querySelectorAll("[data-show]")]
      .filter((el) => getComputedStyle(el).display !== "none")
      .map((el) => el.dataset.show),
  }));

describe("language", () => {
  const cases = [
    { why: "English system", locale: "en-US", query: "", lang: "en", dir: "ltr", title: "Installing Corvanite" },
    { why: "Hebrew as spoken in Israel", locale: "he-IL", query: "", lang: "he", dir: "rtl", title: "מתקין את Corvanite" },
    { why: "query HE wins over an English system", locale: "en-US", query: "?lang=HE", lang: "he", dir: "rtl", title: "מתקין את Corvanite" },
    { why: "query en wins over a Hebrew system", locale: "he-IL", query: "?lang=en", lang: "en", dir: "ltr", title: "Installing Corvanite" },
    { why: "any other language is English", locale: "fr-FR", query: "", lang: "en", dir: "ltr", title: "Installing Corvanite" },
  ];
  for (const c of cases) {
    test(c.why, async () => {
      const { page, close } = await open({ locale: c.locale, query: c.query });
      const t = await texts(page);
      assert.equal(t.lang, c.lang);
      assert.equal(t.dir, c.dir);
      assert.equal(t.title, c.title);
      assert.equal(t.percent, "0%");
      await close();
    });
  }
});

describe("page functions", () => {
  test("setupProgress clamps, rounds and keeps the status for an unknown phase", async () => {
    const { page, close } = await open({ channel: true });
    const cases = [
      { p: 1.7, phase: undefined, fill: "100%", percent: "100%", status: "Copying files…" },
      { p: -0.4, phase: "shortcuts", fill: "0%", percent: "0%", status: "Creating shortcuts…" },
      { p: 0.005, phase: "nonsense", fill: "0.5%", percent: "1%", status: "Creating shortcuts…" },
      { p: 0.125, phase: "copying", fill: "12.5%", percent: "13%", status: "Copying files…" },
      { p: 0.923, phase: "toString", fill: "92.3%", percent: "92%", status: "Copying files…" },
    ];
    for (const c of cases) {
      await page.evaluate(({ p, phase }) => window.setupProgress(p, phase), c);
      const t = await texts(page);
      assert.deepEqual({ fill: t.fill, percent: t.percent, status: t.status },
        { fill: c.fill, percent: c.percent, status: c.status }, `p=${c.p}`);
    }
    await close();
  });

  test("setupState shows one view; an error detail follows the text in brackets", async () => {
    const { page, close } = await open({ channel: true });
    assert.deepEqual((await texts(page)).visible, ["installing"]);
    await page.evaluate(() => window.setupState("done"));
    assert.deepEqual((await texts(page)).visible, ["done"]);
    await page.evaluate(() => window.setupState("error"));
    let t = await texts(page);
    assert.deepEqual(t.visible, ["error"]);
    assert.equal(t.error, "Something stopped the installation. Try again; if it happens again, write to support@corvanite.app");
    await page.evaluate(() => window.setupState("error", "E2"));
    t = await texts(page);
    assert.ok(t.error.endsWith("write to support@corvanite.app (E2)"), t.error);
    await page.evaluate(() => { window.setupVersion("0.2.9"); window.setupState("paused"); });
    t = await texts(page);
    assert.deepEqual(t.visible, [], "a state outside the three hides every view");
    assert.ok(await page.isVisible("#close-x"));
    assert.ok(await page.isVisible("#version"));
    await close();
  });

  test("setupVersion fills the footer; the native side's call switches the look", async () => {
    const { page, close } = await open({ channel: true });
    assert.equal((await texts(page)).footer, "", "empty until the native side calls");
    await page.evaluate(() => { document.body.classList.add("native"); window.setupVersion("0.2.9"); });
    assert.equal((await texts(page)).footer, "Version 0.2.9");
    const radius = await page.evaluate(() => getComputedStyle(document.getElementById("card")).borderTopLeftRadius);
    assert.equal(radius, "0px");
    await close();
  });
});

describe("commands", () => {
  test("buttons send their commands; the card sends drag, a button never does", async () => {
    const { page, close } = await open({ channel: true });
    await page.mouse.click(60, 300);
    await page.click("#close-x");
    await page.evaluate(() => window.setupState("done"));
    await page.click("#open");
    await page.click("#close-done");
    await page.evaluate(() => window.setupState("error", "E2"));
    await page.click("#retry");
    await page.click("#close-error");
    await page.mouse.click(260, 30, { button: "right" });
    const sent = await page.evaluate(() => window.__sent);
    assert.deepEqual(sent, ["drag", "quit", "launch", "quit", "retry", "quit"]);
    await close();
  });

  test("without a channel the page still works and previews from the query", async () => {
    const { page, close } = await open({ query: "?state=error&p=0.4&phase=shortcuts" });
    await page.click("#retry");
    const t = await texts(page);
    assert.deepEqual(t.visible, ["error"]);
    assert.equal(t.percent, "40%");
    assert.equal(t.status, "Creating shortcuts…");
    assert.equal(t.footer, "Version 0.2.4");
    await close();
  });
});

describe("screenshots", () => {
  // Each view with what it must show: the view, the page's direction and its
  // texts in the locale's language; the picture is taken once they hold.
  const words = {
    en: { dir: "ltr", title: "Installing Corvanite", copying: "Copying files…", shortcuts: "Creating shortcuts…", version: "Version 0.2.9", error: /^Something stopped the installation\. .* \(E2\)$/ },
    he: { dir: "rtl", title: "מתקין את Corvanite", copying: "מעתיק קבצים…", shortcuts: "יוצר קיצורי דרך…", version: "גרסה 0.2.9", error: /^משהו עצר את ההתקנה\. .* \(E2\)$/ },
  };
  const views = [
    { name: "installing", setup: () => window.setupProgress(0.534, "copying"), want: (w) => ({ visible: ["installing"], status: w.copying, percent: "53%" }) },
    { name: "shortcuts", setup: () => window.setupProgress(0.9, "shortcuts"), want: (w) => ({ visible: ["installing"], status: w.shortcuts, percent: "90%" }) },
    { name: "done", setup: () => { window.setupProgress(1, "shortcuts"); window.setupState("done"); }, want: () => ({ visible: ["done"] }) },
    { name: "error", setup: () => window.setupState("error", "E2"), want: () => ({ visible: ["error"] }) },
  ];
  for (const locale of ["en-US", "he-IL"]) {
    const lang = locale.slice(0, 2);
    const w = words[lang];
    for (const view of views) {
      test(`${locale} ${view.name}`, async () => {
        const { page, close } = await open({ channel: true, locale });
        await page.evaluate(() => { document.body.classList.add("native"); window.setupVersion("0.2.9"); });
        await page.evaluate(view.setup);
        const t = await texts(page);
        assert.equal(t.lang, lang);
        assert.equal(t.dir, w.dir);
        assert.equal(t.title, w.title);
        assert.equal(t.footer, w.version);
        assert.deepEqual({ visible: t.visible, status: t.status, percent: t.percent, ...view.want(w) }, { visible: t.visible, status: t.status, percent: t.percent });
        if (view.name === "error") assert.match(t.error, w.error);
        // No text of the other language shows.
        const shown = await page.evaluate(() => document.body.innerText);
        assert.equal(/[\u0590-\u05ff]/.test(shown), lang === "he");
        await page.screenshot({ path: join(shots, `page-${lang}-${view.name}.png`) });
        await close();
      });
    }
  }
});
