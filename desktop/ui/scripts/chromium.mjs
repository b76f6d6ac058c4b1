// Debian's chromium as every page test, preview and benchmark starts it:
// headless through playwright-core, never a downloaded browser, and with no
// background network (the machine's network is closed).
export const chromiumPath =
  process.env.CORVANITE_CHROMIUM ?? process.env.CHROMIUM_PATH ?? "/usr/bin/chromium";

export const chromiumArgs = [
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];
