import { afterEach, describe, expect, it, vi } from "vitest";
import { safeStorage } from "../../src/platform/safe-storage";

describe("safe storage", () => {
  afterEach(() => {
    vi.unstubAllGlobals();
  });

  it("reads back what it wrote and answers nothing for a missing key", () => {
    safeStorage.set("corvanite.theme", "light");
    expect(safeStorage.get("corvanite.theme")).toBe("light");
    expect(safeStorage.get("corvanite.none")).toBeUndefined();
  });

  it("never throws when the storage refuses", () => {
    vi.stubGlobal("localStorage", {
      getItem: () => {
        throw new Error("SecurityError");
      },
      setItem: () => {
        throw new Error("QuotaExceededError");
      },
    });
    expect(() => safeStorage.set("corvanite.sound", "off")).not.toThrow();
    expect(safeStorage.get("corvanite.sound")).toBeUndefined();
  });
});
