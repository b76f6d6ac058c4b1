// Builds the window's session: one store, one bridge, one controller, wired to
// the settings and the language runtime.

import { engineBridge, type EngineBridge } from "../bridge/engine-bridge";
import { services } from "../bridge/services";
import { playChime } from "../controller/chime";
import { createSessionController, type ReportOutcome } from "../controller/session-controller";
import { currentTexts, safeStorage, t } from "../i18n";
import type { SettingsStore } from "../settings/settings-store";
import type { SafeStorage } from "../platform/safe-storage";
import { createSessionStore } from "../store/store";
import type { Session } from "../session/context";
import { createReportSender } from "../report/report-sender";
import { createUpdateStore, type UpdateStore } from "../update/update-store";

export interface SessionOptions {
  settings: SettingsStore;
  bridge?: EngineBridge;
  /** The problem report (scrubbed text, sent or copied); by default posted to the build's endpoint. */
  sendReport?: (context: string, detail: string) => Promise<ReportOutcome>;
  updates?: UpdateStore;
  /** Where the last project is kept; the page's storage by default. */
  storage?: SafeStorage;
}

/** The update flow over the page services and the window's clock. */
export function defaultUpdateStore(): UpdateStore {
  return createUpdateStore({
    checkUpdate: () => services.checkUpdate(),
    downloadAndInstall: (onProgress) => services.downloadAndInstall(onProgress),
    relaunch: () => services.relaunch(),
    appVersion: () => services.appVersion(),
    now: () => Date.now(),
    setTimeout: (run, ms) => window.setTimeout(run, ms),
    setInterval: (run, ms) => window.setInterval(run, ms),
  });
}

export function createSession(options: SessionOptions): Session {
  const store = createSessionStore();
  const bridge = options.bridge ?? engineBridge();
  const updates = options.updates ?? defaultUpdateStore();
  const controller = createSessionController({
    store,
    bridge,
    settings: options.settings,
    t,
    texts: currentTexts,
    sendReport: options.sendReport ?? createReportSender(() => updates.getState().current),
    playChime,
    storage: options.storage ?? safeStorage,
  });
  void controller.reopenLast();
  return { store, bridge, controller, settings: options.settings, services, updates };
}
