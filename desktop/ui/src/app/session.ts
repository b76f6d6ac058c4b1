// Builds the window's session: one store, one bridge, one controller, wired to
// the settings and the language runtime.

import { engineBridge, type EngineBridge } from "../bridge/engine-bridge";
import { services } from "../bridge/services";
import { playChime } from "../controller/chime";
import { createSessionController, type ReportOutcome } from "../controller/session-controller";
import { currentTexts, durationText, t } from "../i18n";
import type { SettingsStore } from "../settings/settings-store";
import { createSessionStore } from "../store/store";
import type { Session } from "./context";

export interface SessionOptions {
  settings: SettingsStore;
  bridge?: EngineBridge;
  /** The problem report (scrubbed text, sent or copied); until it is wired, nothing is sent. */
  sendReport?: (context: string, detail: string) => Promise<ReportOutcome>;
}

export function createSession(options: SessionOptions): Session {
  const store = createSessionStore();
  const bridge = options.bridge ?? engineBridge();
  const controller = createSessionController({
    store,
    bridge,
    settings: options.settings,
    t,
    texts: currentTexts,
    durationText,
    sendReport: options.sendReport ?? (async () => "failed"),
    playChime,
  });
  return { store, bridge, controller, settings: options.settings, services };
}
