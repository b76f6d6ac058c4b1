// The timeline view wired to the window's session: it reads the session
// state and the settings, dispatches the view's actions and hands removal and
// undo to the controller (which owns their toasts).

import { memo } from "preact/compat";
import { useMemo } from "preact/hooks";
import { t as lookup } from "../i18n";
import { useSession, useSessionState, useSettings } from "../session/context";
import type { TextFn } from "./clip-details";
import { TimelineView } from "./timeline-view";
import type { TimelineViewProps } from "./timeline-props";

type Handlers = Pick<TimelineViewProps, "onView" | "onPlayhead" | "onHover" | "onSelect" | "onReorderTracks" | "onRemove" | "onUndo" | "onRedo">;

// A session change the timeline does not read (a sync's progress, some four
// times a second) leaves the view and its canvases alone.
const ShownTimeline = memo(TimelineView);

export interface ConnectedTimelineProps {
  /** The updates sheet or the required-update gate is open: the window-wide keys are not the timeline's. */
  overlay?: boolean;
  /** The export menu stands over the timeline. */
  menuOpen?: boolean;
  /** Texts; the language runtime's by default. */
  t?: TextFn;
}

export function ConnectedTimeline({ overlay = false, menuOpen = false, t = lookup }: ConnectedTimelineProps) {
  const { store, controller } = useSession();
  const state = useSessionState();
  const prefs = useSettings();
  const dispatch = store.dispatch;
  const on = useMemo<Handlers>(
    () => ({
      onView: (change) => dispatch({ type: "view", ...change }),
      onPlayhead: (sec) => dispatch({ type: "playhead", sec }),
      onHover: (id) => dispatch({ type: "hover", id }),
      onSelect: (ids) => dispatch({ type: "select", ids }),
      onReorderTracks: (tracks) => dispatch({ type: "reorderTracks", tracks }),
      onRemove: (ids) => controller.remove(ids),
      onUndo: () => controller.undo(),
      onRedo: () => controller.redo(),
    }),
    [dispatch, controller],
  );
  return (
    <ShownTimeline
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
      focus={state.focus}
      reviewFilter={state.reviewFilter}
      landing={state.landing}
      phase={state.phase}
      closeGaps={prefs.closeGaps}
      keysBlocked={prefs.sheetOpen || overlay}
      covered={prefs.sheetOpen || overlay || menuOpen}
      t={t}
      {...on}
    />
  );
}
