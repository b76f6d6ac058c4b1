// Runs the window interface's tests and prints one plain line "N passed,
// N failed"; exits non-zero when any failed or none ran.
//   run-tests.mjs                       units, then every chromium page test
//   run-tests.mjs PROJECT [FILE...]     one project, or some of its files
// With CORVANITE_UI_SUMMARY set, each project's line is also appended to that
// file, so runs side by side (one per CTest entry) can be summed afterwards.

import { spawnSync } from "node:child_process";
import { appendFileSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const root = join(dirname(fileURLToPath(import.meta.url)), "..");
const work = mkdtempSync(join(tmpdir(), "corvanite-ui-tests-"));
const vitest = join(root, "node_modules", "vitest", "vitest.mjs");
const [only, ...files] = process.argv.slice(2);
const projects = only ? [only] : ["unit", "page"];
const label = files.length ? `${only} ${files.join(" ")}` : null;
let passed = 0;
let failed = 0;
let broken = false;

for (const project of projects) {
  const report = join(work, `${project}.json`);
  const run = spawnSync(
    process.execPath,
    [vitest, "run", "--project", project, "--reporter=default", "--reporter=json", `--outputFile.json=${report}`, ...files],
    { cwd: root, stdio: "inherit" },
  );
  try {
    const results = JSON.parse(readFileSync(report, "utf8"));
    passed += results.numPassedTests;
    failed += results.numFailedTests;
    const line = `${label ?? project}: ${results.numPassedTests} passed, ${results.numFailedTests} failed`;
    console.log(line);
    if (process.env.CORVANITE_UI_SUMMARY) appendFileSync(process.env.CORVANITE_UI_SUMMARY, line + "\n");
    if (run.status !== 0 && results.numFailedTests === 0) broken = true;
  } catch {
    broken = true;
  }
}
rmSync(work, { recursive: true, force: true });
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed > 0 || broken || passed === 0 ? 1 : 0);
