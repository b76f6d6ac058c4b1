// The application root: owns the session (store, bridge, controller), keeps
// the document's theme, orb flag and ambient motion, takes dropped files, and
// lays out the window: workspace (side panel, top bar, timeline or drop
// zone), dock with the export menu, toasts, action orb and the settings sheet.

import type { ComponentChildren } from "preact";
import { useCallback, useEffect, useMemo, useRef, useState } from "preact/hooks";
import { DRAG_EVENTS, platform, type DragPayload } from "../platform/platform";
import type { SettingsStore } from "../settings/settings-store";
import { ActionOrb } from "./action-orb";
import { watchAmbient } from "./ambient";
import { SessionContext, useSessionState, useSettings, type Session } from "../session/context";
import { DropZone } from "./drop-zone";
import { ExportMenu } from "./export-menu";
import { osName, type OsName } from "./os";
import { exportAvailable, orbFace, projectOpen, syncActionState } from "./project-values";
import { useScreenGhost, usePointerParallax } from "./screen-effects";
import { createSession } from "./session";
import { SettingsSheet } from "./settings-sheet";
import { SidePanel } from "./side-panel";
import { ConnectedTimeline } from "../timeline/connected-timeline";
import { ToastStack } from "./toast-stack";
import "./app.css";
import { TopBar } from "./top-bar";
import { t } from "../i18n";
import { gateVisible } from "../update/update-store";
import { UpdateCard, UpdateGate, UpdatePill, UpdatesSheet, useUpdateState } from "../update/update-views";

export interface RootProps {
  settings: SettingsStore;
  session?: Session;
}

/** Whether a drop may start an import now. */
function dropAccepted(session: Session): boolean {
  const state = session.store.getState();
  const updates = session.updates.getState();
  return (
    !session.settings.read().sheetOpen && !updates.sheetOpen && !gateVisible(updates) &&
    state.phase !== "syncing" && !state.exportBusy
  );
}

const ARRIVAL_MS = 1200;

function Window({ session }: { session: Session }) {
  const state = useSessionState();
  const settings = useSettings();
  const [dragging, setDragging] = useState(false);
  const [menuOpen, setMenuOpen] = useState(false);
  const [arriving, setArriving] = useState(false);
  const main = useRef<HTMLElement>(null);
  const os: OsName = useMemo(() => osName(typeof navigator === "undefined" ? "" : navigator.userAgent), []);

  const updates = useUpdateState(session.updates);
  const open = projectOpen(state);
  const overlay = settings.sheetOpen || updates.sheetOpen || gateVisible(updates);
  const busy = state.phase === "importing" || state.phase === "syncing" || state.exportBusy;
  const face = orbFace(state);
  const canExport = exportAvailable(state);

  usePointerParallax();
  const ghost = useScreenGhost(open ? "timeline" : "drop", useCallback(() => main.current, []));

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

  // The export menu closes when export is no longer offered.
  useEffect(() => {
    if (!canExport && menuOpen) setMenuOpen(false);
  }, [canExport, menuOpen]);

  useEffect(() => {
    if (!open) return;
    setArriving(true);
    const timer = setTimeout(() => setArriving(false), ARRIVAL_MS);
    return () => clearTimeout(timer);
  }, [open]);

  // The orb sits inside the window whenever it is wanted: the toasts and dock make room.
  const orbInside = face.mode !== "add" && face.mode !== "busy";
  useEffect(() => {
    document.documentElement.dataset.orbInside = orbInside ? "true" : "false";
  }, [orbInside]);

  const onSync = () => {
    const action = syncActionState(session.store.getState());
    if (action === "running") session.controller.cancelSync();
    else if (action === "ready") void session.controller.sync();
  };
  const onExport = () => {
    if (menuOpen) setMenuOpen(false);
    else if (exportAvailable(session.store.getState())) setMenuOpen(true);
  };
  const closeMenu = useCallback(() => setMenuOpen(false), []);

  // Sync and Export from the keyboard, from anywhere but a sheet or a text field:
  // Ctrl+Enter (Cmd on a Mac) starts a sync, Ctrl+E opens the export menu.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (!(e.ctrlKey || e.metaKey) || e.altKey || e.shiftKey || e.repeat || overlay) return;
      const target = e.target as Element | null;
      if (target?.closest?.("input, textarea, select, [contenteditable='true']")) return;
      if (e.key === "Enter") {
        e.preventDefault();
        if (syncActionState(session.store.getState()) === "ready") void session.controller.sync();
      } else if (e.key === "e" || e.key === "E") {
        e.preventDefault();
        if (exportAvailable(session.store.getState())) setMenuOpen(true);
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [session, overlay]);

  return (
    <div class={dragging ? "shell is-dragging" : "shell"} data-phase={state.phase}>
      {/* First in the tab order, ahead of the panel and the lane headers; it is placed by its own position. */}
      <ActionOrb face={face} covered={overlay} onExport={onExport} onSync={onSync} />
      <div class={arriving ? "workspace is-arriving" : "workspace"} inert={overlay} aria-hidden={overlay || undefined}>
        <div class={open ? "side-slot is-open" : "side-slot"}>
          <SidePanel />
        </div>
        <main class="main" ref={main}>
          <TopBar updatePill={<UpdatePill store={session.updates} />} />
          {open ? <ConnectedTimeline overlay={overlay} menuOpen={menuOpen} /> : <DropZone importing={state.phase === "importing"} dragging={dragging} />}
          {ghost && (
            <div
              key={ghost.key}
              class={`screen-ghost screen-ghost--${ghost.screen}`}
              aria-hidden="true"
              dangerouslySetInnerHTML={{ __html: ghost.html }}
            />
          )}
          {open && dragging && dropAccepted(session) && <div class="drop-overlay">{t("dropMore")}</div>}
        </main>
      </div>
      <div class="dock" inert={overlay} aria-hidden={overlay || undefined}>
        {menuOpen && !overlay && <ExportMenu os={os} onClose={closeMenu} />}
      </div>
      <ToastStack inert={overlay} />
      {!overlay && <UpdateCard store={session.updates} busy={busy} exportMenuOpen={menuOpen} />}
      {settings.sheetOpen && <SettingsSheet onOpenUpdates={() => session.updates.openSheet()} />}
      <UpdatesSheet store={session.updates} />
      <UpdateGate store={session.updates} />
    </div>
  );
}

export function Root({ settings, session: given }: RootProps): ComponentChildren {
  const session = useMemo(() => given ?? createSession({ settings }), [given, settings]);

  useEffect(() => {
    const applyTheme = () => (document.documentElement.dataset.theme = settings.read().theme);
    applyTheme();
    const stopTheme = settings.subscribe(applyTheme);
    const stopOrder = settings.subscribe(() => session.controller.clipOrderChanged());
    const stopAmbient = watchAmbient();
    // The update checks: one soon after start, every six hours, and on focus.
    session.updates.start();
    const onFocus = () => void session.updates.onFocus();
    window.addEventListener("focus", onFocus);
    return () => {
      stopTheme();
      stopOrder();
      stopAmbient();
      window.removeEventListener("focus", onFocus);
    };
  }, [settings, session]);

  return (
    <SessionContext.Provider value={session}>
      <Window session={session} />
    </SessionContext.Provider>
  );
}
