// Where the tests find the real engine and the sample shoot: the environment
// (scripts/test.sh sets both), else the default build folder.

import { existsSync } from "node:fs";
import { join, resolve } from "node:path";

const repo = resolve(__dirname, "..", "..", "..", "..");
const build = resolve(repo, process.env.CORVANITE_BUILD ?? "build");

export function engineFromEnv(): string {
  return process.env.CORVANITE_ENGINE ?? join(build, "bin", "engine");
}

export function shootFromEnv(): string {
  return join(process.env.CORVANITE_TEST_MEDIA ?? join(build, "test-media"), "sample-shoot");
}

export function realEngineAvailable(): boolean {
  return existsSync(engineFromEnv()) && existsSync(join(shootFromEnv(), "truth.json"));
}
