// The update flow's state and decisions: when to ask the update facility,
// whether an update is required, and the download, install and restart.
//
// `createUpdateStore` holds one record and notifies subscribers after every
// change. The facility, the clock and the timers come in as dependencies, so
// every decision is tested without a network. A required update whose
// install cannot run here (`blockedBy`: no writable program folder, a build
// without an installer, or a copy not running from the install folder) never
// locks the window: the gate says why and `goOn` lifts it.

import type { DownloadProgress, UpdateInfo } from "../bridge/services";
import { isOlder } from "./version-order";

export type UpdatePhase = "idle" | "checking" | "available" | "latest" | "error" | "downloading" | "installing";

export interface UpdateState {
  phase: UpdatePhase;
  version: string;
  progress: number;
  current: string;
  cardHidden: boolean;
  required: boolean;
  sheetOpen: boolean;
  /** Why installing cannot run here ("UPDATE_FOLDER_READONLY", "UPDATE_NO_INSTALLER", "UPDATE_NOT_INSTALLED"); empty when it can. */
  blockedBy: string;
  /** The user went on past a required update that cannot install here. */
  gateLifted: boolean;
}

export const initialUpdateState: UpdateState = {
  phase: "idle",
  version: "",
  progress: 0,
  current: "",
  cardHidden: false,
  required: false,
  sheetOpen: false,
  blockedBy: "",
  gateLifted: false,
};

export interface UpdateDeps {
  checkUpdate: () => Promise<(UpdateInfo & { installable?: boolean; blockedBy?: string }) | null>;
  downloadAndInstall: (onProgress: (p: DownloadProgress) => void) => Promise<void>;
  relaunch: () => Promise<void>;
  appVersion: () => Promise<string>;
  now: () => number;
  setTimeout: (run: () => void, ms: number) => unknown;
  setInterval: (run: () => void, ms: number) => unknown;
}

export const FIRST_CHECK_MS = 2_500;
export const CHECK_EVERY_MS = 21_600_000;
export const FOCUS_GAP_MS = 1_800_000;

export type UpdateStore = ReturnType<typeof createUpdateStore>;

/** An update is pending while it is offered, on its way, or failed with a version known. */
export function updatePending(s: UpdateState): boolean {
  return s.phase === "available" || s.phase === "downloading" || s.phase === "installing" || (s.phase === "error" && s.version !== "");
}

export const cardVisible = (s: UpdateState, exportMenuOpen = false) =>
  updatePending(s) && !s.required && !s.cardHidden && !s.sheetOpen && !exportMenuOpen;

export const gateVisible = (s: UpdateState) => updatePending(s) && s.required && !s.gateLifted;

export function createUpdateStore(deps: UpdateDeps) {
  let state: UpdateState = initialUpdateState;
  const listeners = new Set<() => void>();
  let found: UpdateInfo | null = null;
  let dismissed = "";
  let lastCheckAt = 0;
  let inFlight = false;
  let started = false;

  const set = (patch: Partial<UpdateState>) => {
    state = { ...state, ...patch };
    listeners.forEach((l) => l());
  };

  async function check(forced: boolean, asked: boolean): Promise<void> {
    if (inFlight || state.phase === "downloading" || state.phase === "installing") return;
    if (!forced && lastCheckAt !== 0 && deps.now() - lastCheckAt < FOCUS_GAP_MS) return;
    inFlight = true;
    lastCheckAt = deps.now();
    if (asked) set({ phase: "checking" });
    try {
      const update = await deps.checkUpdate();
      const minVersion = typeof update?.rawJson?.minVersion === "string" ? update.rawJson.minVersion : "";
      const running = update?.currentVersion || state.current;
      const required = !!update && minVersion !== "" && isOlder(running, minVersion);
      if (update && (asked || required || update.version !== dismissed)) {
        found = update;
        set({
          phase: "available",
          version: update.version,
          progress: 0,
          required,
          cardHidden: asked && !required,
          blockedBy: update.installable === false ? update.blockedBy || "UPDATE_NO_INSTALLER" : "",
        });
      } else if (asked || state.phase === "checking") {
        set({ phase: "latest" });
      }
    } catch {
      if (asked) set({ phase: "error" });
    } finally {
      inFlight = false;
    }
  }

  async function install(): Promise<void> {
    if (!found || state.blockedBy !== "") return;
    set({ phase: "downloading", progress: 0 });
    let length = 0;
    let received = 0;
    try {
      await deps.downloadAndInstall((event) => {
        if (event.event === "Started") {
          length = event.contentLength ?? 0;
        } else if (event.event === "Progress") {
          received += event.chunkLength ?? 0;
          if (length > 0) set({ progress: Math.min(received / length, 0.99) });
        } else if (event.event === "Finished") {
          set({ phase: "installing", progress: 1 });
        }
      });
      set({ phase: "installing", progress: 1 });
      await deps.relaunch();
    } catch {
      set({ phase: "error" });
    }
  }

  return {
    getState: () => state,
    subscribe(listener: () => void) {
      listeners.add(listener);
      return () => void listeners.delete(listener);
    },
    /** Once, when the window's root appears. */
    start() {
      if (started) return;
      started = true;
      deps.appVersion().then((v) => set({ current: v }), () => {});
      deps.setTimeout(() => void check(true, false), FIRST_CHECK_MS);
      deps.setInterval(() => void check(true, false), CHECK_EVERY_MS);
    },
    check,
    checkNow: () => check(true, true),
    onFocus: () => check(false, false),
    install,
    later() {
      if (state.required || !found) return;
      dismissed = found.version;
      set({ cardHidden: true });
    },
    goOn() {
      if (state.required && state.blockedBy !== "") set({ gateLifted: true });
    },
    openSheet: () => set({ sheetOpen: true }),
    closeSheet: () => set({ sheetOpen: false }),
  };
}
