// The update views over a fresh store each: card, gate and sheet as the user meets them.

import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { render } from "preact";
import { act } from "preact/test-utils";
import { applyLanguage, t } from "../../../src/i18n";
import { createUpdateStore, type UpdateStore } from "../../../src/update/update-store";
import { UpdateCard, UpdateGate, UpdatePill, UpdatesSheet } from "../../../src/update/update-views";

let host: HTMLDivElement;
let installs = 0;

function storeWith(found: Record<string, unknown> | null): UpdateStore {
  return createUpdateStore({
    checkUpdate: async () => found as never,
    downloadAndInstall: async () => void installs++,
    relaunch: async () => undefined,
    appVersion: async () => "0.2.9",
    now: () => 1,
    setTimeout: () => 0,
    setInterval: () => 0,
  });
}

const buttons = () => [...host.querySelectorAll("button")].map((b) => b.textContent);
const press = (text: string) =>
  act(() => [...host.querySelectorAll("button")].find((b) => b.textContent === text)!.click());

beforeEach(() => {
  applyLanguage("en");
  installs = 0;
  host = document.createElement("div");
  document.body.append(host);
});
afterEach(() => {
  render(null, host);
  host.remove();
});

describe("update views", () => {
  it("the card offers now and later; later hides it; busy disables now", async () => {
    const store = storeWith({ version: "0.3.0", currentVersion: "0.2.9", rawJson: {}, installable: true });
    await act(() => store.check(true, false));
    act(() => render(<><UpdatePill store={store} /><UpdateCard store={store} busy={true} /></>, host));
    expect(host.querySelector(".update-card__title")?.textContent).toBe(t("updateReady", { version: "0.3.0" }));
    expect(host.querySelector(".pill")?.textContent).toBe(t("updatePill", { version: "0.3.0" }));
    const now = [...host.querySelectorAll("button")].find((b) => b.textContent === t("updateNow"))!;
    expect(now.disabled).toBe(true);
    press(t("updateLater"));
    expect(host.querySelector(".update-card")).toBeNull();
    expect(host.querySelector(".pill")).not.toBeNull(); // the pill still offers it
  });

  it("a required update's gate offers only installing", async () => {
    const store = storeWith({ version: "0.3.0", currentVersion: "0.2.9", rawJson: { minVersion: "0.3.0" }, installable: true });
    await act(() => store.check(true, false));
    act(() => render(<><UpdateCard store={store} busy={false} /><UpdateGate store={store} /></>, host));
    expect(host.querySelector(".update-card")).toBeNull();
    expect(host.querySelector(".gate")?.getAttribute("role")).toBe("alertdialog");
    expect(buttons()).toEqual([t("updateNow")]);
    const escape = new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true });
    document.body.dispatchEvent(escape);
    expect(escape.defaultPrevented).toBe(true); // keys behind the gate are refused
    await act(async () => press(t("updateNow")));
    expect(installs).toBe(1);
  });

  it("a required update that cannot install here says why and lets the user go on", async () => {
    const store = storeWith({
      version: "0.3.0", currentVersion: "0.2.9", rawJson: { minVersion: "0.3.0" }, installable: false, blockedBy: "UPDATE_FOLDER_READONLY",
    });
    await act(() => store.check(true, false));
    act(() => render(<UpdateGate store={store} />, host));
    expect(host.querySelector(".gate__body")?.textContent).toBe(t("updateBlockedFolder"));
    expect(buttons()).toEqual([t("updateGoOn")]);
    press(t("updateGoOn"));
    expect(host.querySelector(".gate")).toBeNull();
    expect(installs).toBe(0);
  });

  it.each([
    ["UPDATE_NO_INSTALLER", "updateBlockedBuild"],
    ["UPDATE_NOT_INSTALLED", "updateBlockedBuild"],
    ["UPDATE_FOLDER_READONLY", "updateBlockedFolder"],
  ] as const)("a required update blocked by %s says %s and never installs", async (blockedBy, key) => {
    const store = storeWith({ version: "0.3.0", currentVersion: "0.2.9", rawJson: { minVersion: "0.3.0" }, installable: false, blockedBy });
    await act(() => store.check(true, false));
    act(() => render(<UpdateGate store={store} />, host));
    expect(host.querySelector(".gate__body")?.textContent).toBe(t(key));
    await act(() => store.install());
    expect(installs).toBe(0);
    press(t("updateGoOn"));
    expect(host.querySelector(".gate")).toBeNull();
  });

  it("the sheet checks on request and closes with Escape", async () => {
    const store = storeWith(null);
    store.start();
    act(() => store.openSheet());
    act(() => render(<UpdatesSheet store={store} />, host));
    await act(async () => press(t("sheet.check")));
    expect(host.querySelector(".row__sub")?.textContent).toBe(`${t("sheet.version", { version: "0.2.9" })} · ${t("sheet.upToDate")}`);
    act(() => void window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" })));
    expect(host.querySelector(".updates-sheet")).toBeNull();
  });
});
