// The settings sheet and the export menu on a fresh session: what each
// control stores, how they close, and that their Escape stays theirs (the
// colour picker's does not close the sheet, the menu's never reaches the
// timeline).

import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import type { Session } from "../../../src/session/context";
import { SessionContext } from "../../../src/session/context";
import { ExportMenu } from "../../../src/app/export-menu";
import { SettingsSheet } from "../../../src/app/settings-sheet";
import { applyLanguage } from "../../../src/i18n";
import { createSettingsStore, type SettingsStore } from "../../../src/settings/settings-store";
import { createSessionStore, type SessionStore } from "../../../src/store/store";
import { ConnectedTimeline } from "../../../src/timeline/connected-timeline";
import { clip, model, track } from "../../support/fixtures";
import { eventually } from "../../support/eventually";

let host: HTMLDivElement;
let memory: Map<string, string>;
let settings: SettingsStore;
let store: SessionStore;
let folder: string | null;
let exports: unknown[][];

function mount(view: preact.ComponentChildren) {
  const bridge = { pickFolder: vi.fn(async () => folder) };
  const controller = { exportTo: (...args: unknown[]) => void exports.push(args), remove: () => {}, undo: () => {} };
  const session = { store, settings, bridge, controller } as unknown as Session;
  act(() => render(<SessionContext.Provider value={session}>{view}</SessionContext.Provider>, host));
  return bridge;
}

const $ = <T extends Element = HTMLElement>(selector: string) => host.querySelector<T>(selector);
const $$ = (selector: string) => [...host.querySelectorAll<HTMLElement>(selector)];
const press = (el: Element | null) => act(() => void (el as HTMLElement).click());
const escape = () => act(() => void window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true })));
const choice = (text: string) => $$("button[role=radio]").find((b) => b.textContent!.startsWith(text)) ?? null;
const stored = () => JSON.parse(memory.get("corvanite.clipColors") ?? "null");

beforeAll(() => applyLanguage("en"));
beforeEach(() => {
  host = document.createElement("div");
  document.body.append(host);
  memory = new Map();
  settings = createSettingsStore({
    storage: { get: (k) => memory.get(k), set: (k, v) => void memory.set(k, v) },
    currentLanguage: () => "en",
    applyLanguage: () => undefined,
  });
  store = createSessionStore();
  folder = null;
  exports = [];
});
afterEach(() => {
  act(() => render(null, host));
  host.remove();
});

describe("settings sheet", () => {
  it("stores each choice at once in its stored form", () => {
    settings.openSheet();
    mount(<SettingsSheet />);
    press(choice("Light"));
    press(choice("Keep real time"));
    press(choice("By audio"));
    press($$(".switch").find((s) => s.getAttribute("aria-label") === "Sound when the sync finishes")!);
    expect([memory.get("corvanite.theme"), memory.get("corvanite.closeGaps"), memory.get("corvanite.clipOrder"), memory.get("corvanite.sound")]).toEqual([
      "light", "off", "audio", "off",
    ]);
    expect(settings.read().sheetOpen).toBe(true);
    expect(memory.has("corvanite.sheetOpen")).toBe(false);
  });

  it("a cancelled folder choice keeps the folder; a chosen one is stored", async () => {
    memory.set("corvanite.exportDir", "/old");
    settings = createSettingsStore({
      storage: { get: (k) => memory.get(k), set: (k, v) => void memory.set(k, v) },
      currentLanguage: () => "en",
      applyLanguage: () => undefined,
    });
    const bridge = mount(<SettingsSheet />);
    const change = $$(".sheet__row .btn").find((b) => b.textContent!.includes("Change"))!;
    await act(async () => change.click());
    expect(bridge.pickFolder).toHaveBeenCalledWith("Choose where to keep export files");
    expect(settings.read().exportDir).toBe("/old");
    folder = "/new";
    await act(async () => change.click());
    expect(settings.read().exportDir).toBe("/new");
    await eventually(() => expect($("[data-export-dir]")!.textContent).toBe("/new"));
  });

  it("Escape closes the colour picker first, the sheet only with the next press", () => {
    settings.openSheet();
    mount(<SettingsSheet />);
    press($(".colour-row .swatch"));
    expect($(".palette")).not.toBeNull();
    escape();
    expect([$(".palette"), settings.read().sheetOpen]).toEqual([null, true]);
    escape();
    expect(settings.read().sheetOpen).toBe(false);
  });

  it("a picked colour sets that place only; resetting in mode problems keeps the mode", () => {
    mount(<SettingsSheet />);
    press(choice("Only what needs a look"));
    // Mode problems: no device rows, only review and not synced.
    expect($$(".colour-row").length).toBe(2);
    press($$(".colour-row .swatch")[1]);
    press($(".palette [data-label='3']"));
    expect(stored()).toMatchObject({ mode: "problems", tail: 3, review: 6 });
    press($$(".btn").find((b) => b.textContent === "Back to the usual colours")!);
    expect(stored()).toEqual({ mode: "problems", cams: [15, 2, 7, 3, 12, 4], recs: [13, 10, 0, 5], review: 6, tail: 11 });
    press(choice("No colours"));
    expect($$(".colour-row").length).toBe(0);
  });

  it("closes from the backdrop itself, not from a press inside the sheet", () => {
    settings.openSheet();
    mount(<SettingsSheet />);
    act(() => void $(".sheet__title")!.dispatchEvent(new PointerEvent("pointerdown", { bubbles: true })));
    expect(settings.read().sheetOpen).toBe(true);
    act(() => void $(".backdrop")!.dispatchEvent(new PointerEvent("pointerdown", { bubbles: true })));
    expect(settings.read().sheetOpen).toBe(false);
  });
});

describe("export menu", () => {
  it("runs the export with the current settings and closes first", () => {
    settings.update({ matchingTc: true, includeTail: false });
    const closed: string[] = [];
    mount(<ExportMenu os="linux" onClose={() => closed.push("x")} />);
    expect($(".export-menu__hint")!.dataset.hint).toBe("missing");
    press($("[data-action='save']"));
    expect(closed).toEqual(["x"]);
    expect(exports).toEqual([["premiere", { matchingTimecode: true, includeUnmatched: false, mode: "save" }]]);
  });

  it("Escape closes the menu and leaves the timeline's selection and playhead alone", () => {
    const clips = [clip("c1", { trackId: "v0", status: "locked" }), clip("c2", { trackId: "v0", atSec: 20, status: "locked" })];
    store.dispatch({ type: "syncStart" });
    store.dispatch({ type: "synced", timeline: model([track("v0")], clips), resultPath: "/r.json", syncMs: 1 });
    store.dispatch({ type: "select", ids: ["c1"] });
    store.dispatch({ type: "playhead", sec: 3 });
    const closed: string[] = [];
    mount(
      <>
        <ConnectedTimeline />
        <ExportMenu os="linux" onClose={() => closed.push("x")} />
      </>,
    );
    escape();
    expect(closed).toEqual(["x"]);
    expect([store.getState().selection, store.getState().playheadSec]).toEqual([["c1"], 3]);
  });
});
