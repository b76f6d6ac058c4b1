// The application root: owns the session (store, bridge, controller), keeps
// the document's theme, takes dropped files, and lays out the screens.

import { useEffect, useMemo, useState } from "preact/hooks";
import { t } from "../i18n";
import { DRAG_EVENTS, platform, type DragPayload } from "../platform/platform";
import type { SettingsStore } from "../settings/settings-store";
import { SessionContext, type Session } from "./context";
import { createSession } from "./session";

export interface RootProps {
  settings: SettingsStore;
  session?: Session;
}

/** Whether a drop may start an import now. */
function dropAccepted(session: Session): boolean {
  const state = session.store.getState();
  return !session.settings.read().sheetOpen && state.phase !== "syncing" && !state.exportBusy;
}

export function Root({ settings, session: given }: RootProps) {
  const session = useMemo(() => given ?? createSession({ settings }), [given, settings]);
  const [dragging, setDragging] = useState(false);

  useEffect(() => {
    const applyTheme = () => (document.documentElement.dataset.theme = settings.read().theme);
    applyTheme();
    const stopTheme = settings.subscribe(applyTheme);
    const stopOrder = settings.subscribe(() => session.controller.clipOrderChanged());
    return () => {
      stopTheme();
      stopOrder();
    };
  }, [settings, session]);

  useEffect(() => {
    const unlistens: Promise<() => void>[] = [
      platform().listen<DragPayload>(DRAG_EVENTS.enter, () => setDragging(true)),
      platform().listen<DragPayload>(DRAG_EVENTS.over, () => setDragging(true)),
      platform().listen<DragPayload>(DRAG_EVENTS.leave, () => setDragging(false)),
      platform().listen<DragPayload>(DRAG_EVENTS.drop, (payload) => {
        setDragging(false);
        const paths = Array.isArray(payload?.paths) ? payload.paths.filter((p) => typeof p === "string") : [];
        if (dropAccepted(session)) void session.controller.importPaths(paths);
      }),
    ];
    return () => unlistens.forEach((u) => void u.then((stop) => stop(), () => {}));
  }, [session]);

  return (
    <SessionContext.Provider value={session}>
      <div class="shell" data-dragging={dragging ? "" : undefined}>
        <main class="main">
          <h1 class="wordmark">{t("appName")}</h1>
        </main>
      </div>
    </SessionContext.Provider>
  );
}
