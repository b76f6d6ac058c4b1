// Waits for what a unit test expects to come true. The limit is one only a
// hang meets: vi.waitFor's own second is missed on a machine at load 40.
import { vi } from "vitest";

export function eventually<T>(check: () => T | Promise<T>): Promise<T> {
  return vi.waitFor(check, { timeout: 60_000, interval: 10 });
}
