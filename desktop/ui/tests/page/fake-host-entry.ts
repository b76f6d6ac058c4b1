// Installs the fake host into a page before its own scripts run.
import { createFakeHost, type FakeHostConfig } from "../../src/platform/fake-host";

const target = window as unknown as { __corvaniteFakeConfig?: FakeHostConfig; __corvanite?: unknown; __corvaniteFake?: unknown };
const host = createFakeHost(target.__corvaniteFakeConfig ?? { runs: {} });
target.__corvanite = host;
target.__corvaniteFake = host;
