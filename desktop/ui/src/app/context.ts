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

export interface Session {
  store: SessionStore;
  controller: SessionController;
  settings: SettingsStore;
  bridge: EngineBridge;
  /** Page services loaded on first use (version, restart, opener, updater, window). */
  services: Services;
}

export const SessionContext = createContext<Session | null>(null);

export function useSession(): Session {
  const session = useContext(SessionContext);
  if (!session) throw new Error("useSession outside the root");
  return session;
}

/** The latest session state; the view re-renders on every change. */
export function useSessionState(): SessionState {
  const { store } = useSession();
  const [state, setState] = useState(store.getState());
  useEffect(() => {
    setState(store.getState());
    return store.subscribe(setState);
  }, [store]);
  return state;
}

/** The current settings; the view re-renders on every change. */
export function useSettings(): Settings {
  const { settings } = useSession();
  const [record, setRecord] = useState(settings.read());
  useEffect(() => {
    setRecord(settings.read());
    return settings.subscribe(setRecord);
  }, [settings]);
  return record;
}
