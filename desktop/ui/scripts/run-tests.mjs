// Runs the window interface's tests (units, then the chromium page tests) and
// prints one plain line "N passed, N failed"; exits non-zero when any failed
// or none ran.

import { spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const root = join(dirname(fileURLToPath(import.meta.url)), "..");
const work = mkdtempSync(join(tmpdir(), "corvanite-ui-tests-"));
const vitest = join(root, "node_modules", "vitest", "vitest.mjs");
let passed = 0;
let failed = 0;
let broken = false;

for (const project of ["unit", "page"]) {
  const report = join(work, `${project}.json`);
  const run = spawnSync(
    process.execPath,
    [vitest, "run", "--project", project, "--reporter=default", "--reporter=json", `--outputFile.json=${report}`],
    { cwd: root, stdio: "inherit" },
  );
  try {
    const results = JSON.parse(readFileSync(report, "utf8"));
    passed += results.numPassedTests;
    failed += results.numFailedTests;
    console.log(`${project}: ${results.numPassedTests} passed, ${results.numFailedTests} failed`);
    if (run.status !== 0 && results.numFailedTests === 0) broken = true;
  } catch {
    broken = true;
  }
}
rmSync(work, { recursive: true, force: true });
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed > 0 || broken || passed === 0 ? 1 : 0);
