// What every view reaches: the session store, the controller, the settings and
// the bridge, given once by the root.

import { createContext } from "preact";
import { useContext, useEffect, useState } from "preact/hooks";
import type { EngineBridge } from "../bridge/engine-bridge";
import type { Services } from "../bridge/services";
import type { SessionController } from "../controller/session-controller";
import type { Settings, SettingsStore } from "../settings/settings-store";
import type { SessionState } from "../store/session-state";
import type { SessionStore } from "../store/store";
import type { UpdateStore } from "../update/update-store";

export interface Session {
  store: SessionStore;
  controller: SessionController;
  settings: SettingsStore;
  bridge: EngineBridge;
  /** Page services loaded on first use (version, restart, opener, updater, window). */
  services: Services;
  /** The update flow: checks, the pill, card, gate and updates sheet read it. */
  updates: UpdateStore;
}

export const SessionContext = createContext<Session | null>(null);

export function useSession(): Session {
  const session = useContext(SessionContext);
  if (!session) throw new Error("useSession outside the root");
  return session;
}

/** The latest value of a store; the view re-renders on every change. */
function useLatest<T>(read: () => T, subscribe: (listener: (value: T) => void) => () => unknown): T {
  const [value, setValue] = useState(read());
  useEffect(() => {
    setValue(read());
    const stop = subscribe(setValue);
    return () => void stop();
  }, [read, subscribe]);
  return value;
}

export function useSessionState(): SessionState {
  const { store } = useSession();
  return useLatest(store.getState, store.subscribe);
}

export function useSettings(): Settings {
  const { settings } = useSession();
  return useLatest(settings.read, settings.subscribe);
}
