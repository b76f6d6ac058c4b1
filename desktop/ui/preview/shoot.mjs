// Screenshots of the style preview in both themes, right to left, on the
// opaque system form and under reduced motion.
//   node preview/shoot.mjs [out-folder]      (default: ../../build/ui-style)

import { mkdirSync } from "node:fs";
import { join, resolve } from "node:path";
import { startPreview, launchChromium, openPreview, uiRoot } from "./serve.mjs";

const out = resolve(process.argv[2] ?? join(uiRoot, "..", "..", "build", "ui-style"));
mkdirSync(out, { recursive: true });

const shots = [
  ["timeline-dark", { view: "timeline" }],
  ["timeline-light", { view: "timeline", theme: "light" }],
  ["timeline-dark-reduced", { view: "timeline" }, { reducedMotion: true, settle: 0 }],
  ["timeline-rtl", { view: "timeline", dir: "rtl", lang: "he" }],
  ["timeline-narrow", { view: "timeline", theme: "light" }, { width: 1000 }],
  ["menu-dark", { view: "menu" }],
  ["menu-light", { view: "menu", theme: "light" }],
  ["export-dark", { view: "export" }],
  ["export-light-ru", { view: "export", theme: "light", lang: "ru" }],
  ["sheet-dark", { view: "sheet" }],
  ["sheet-light", { view: "sheet", theme: "light" }],
  ["sheet-dark-blur", { view: "sheet", os: "other" }],
  ["drop-dark", { view: "drop" }],
  ["drop-light", { view: "drop", theme: "light" }],
  ["drop-dark-reduced", { view: "drop" }, { reducedMotion: true, settle: 0 }],
  ["drop-rtl-light", { view: "drop", theme: "light", dir: "rtl", lang: "ar" }],
  ["gate-dark", { view: "gate" }],
];

const server = await startPreview();
const { browser, close } = await launchChromium();
try {
  for (const [name, query, opts = {}] of shots) {
    const { page, close: closePage } = await openPreview(browser, server.base, query, opts);
    await page.waitForTimeout(opts.settle ?? 1600);
    await page.screenshot({ path: join(out, `${name}.png`) });
    await closePage();
    console.log(join(out, `${name}.png`));
  }
} finally {
  await close();
  await server.close();
}
