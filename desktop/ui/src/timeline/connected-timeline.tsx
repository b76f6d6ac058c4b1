// The timeline view wired to the window: it reads the session store and the
// settings, dispatches the view's actions and hands removal and undo to the
// controller (which owns their toasts).

import { useEffect, useState } from "preact/hooks";
import { t as lookup } from "../i18n";
import type { SessionStore } from "../store/store";
import type { SessionController } from "../controller/session-controller";
import type { SettingsStore } from "../settings/settings-store";
import type { TextFn } from "./clip-details";
import { TimelineView } from "./timeline-view";

export interface ConnectedTimelineProps {
  store: SessionStore;
  controller: Pick<SessionController, "remove" | "undo">;
  settings: SettingsStore;
  /** The required-update gate is open. */
  gateOpen?: boolean;
  /** Texts; the language runtime's by default. */
  t?: TextFn;
}

function useSubscribed<T>(read: () => T, subscribe: (listener: () => void) => () => void): T {
  const [value, setValue] = useState(read);
  useEffect(() => {
    setValue(read);
    return subscribe(() => setValue(read));
  }, [subscribe]);
  return value;
}

export function ConnectedTimeline({ store, controller, settings, gateOpen = false, t = lookup }: ConnectedTimelineProps) {
  const state = useSubscribed(store.getState, store.subscribe);
  const prefs = useSubscribed(settings.read, settings.subscribe);
  const dispatch = store.dispatch;
  return (
    <TimelineView
      model={state.timeline}
      clips={state.clips}
      tracks={state.tracks}
      removed={state.removed}
      selection={state.selection}
      peaks={state.peaks}
      zoom={state.zoom}
      scrollSec={state.scrollSec}
      playheadSec={state.playheadSec}
      hover={state.hover}
      reviewFilter={state.reviewFilter}
      landing={state.landing}
      phase={state.phase}
      closeGaps={prefs.closeGaps}
      keysBlocked={prefs.sheetOpen || gateOpen}
      t={t}
      onView={(change) => dispatch({ type: "view", ...change })}
      onPlayhead={(sec) => dispatch({ type: "playhead", sec })}
      onHover={(id) => dispatch({ type: "hover", id })}
      onSelect={(ids) => dispatch({ type: "select", ids })}
      onReorderTracks={(tracks) => dispatch({ type: "reorderTracks", tracks })}
      onRemove={(ids) => controller.remove(ids)}
      onUndo={() => controller.undo()}
    />
  );
}
