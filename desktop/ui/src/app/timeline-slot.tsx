// The timeline view wired to the session: its values from the state, its
// gestures dispatched as actions or handed to the controller.

import { t } from "../i18n";
import type { PeaksMap, TimelineModel } from "../timeline/timeline-types";
import { TimelineView } from "../timeline/timeline-view";
import type { SessionState } from "../store/session-state";
import { useSession, useSessionState, useSettings } from "./context";

export function TimelineSlot({ keysBlocked }: { keysBlocked: boolean }) {
  const { store, controller } = useSession();
  const s = useSessionState();
  const { closeGaps } = useSettings();
  return (
    <TimelineView
      model={s.timeline as TimelineModel | null}
      clips={s.clips}
      tracks={s.tracks}
      removed={s.removed}
      selection={s.selection}
      peaks={s.peaks as PeaksMap}
      zoom={s.zoom}
      scrollSec={s.scrollSec}
      playheadSec={s.playheadSec}
      hover={s.hover}
      reviewFilter={s.reviewFilter}
      landing={s.landing}
      phase={s.phase}
      closeGaps={closeGaps}
      keysBlocked={keysBlocked}
      t={t}
      onView={(change) => store.dispatch({ type: "view", ...change })}
      onPlayhead={(sec) => store.dispatch({ type: "playhead", sec })}
      onHover={(id) => store.dispatch({ type: "hover", id })}
      onSelect={(ids) => store.dispatch({ type: "select", ids })}
      onReorderTracks={(tracks) => store.dispatch({ type: "reorderTracks", tracks: tracks as SessionState["tracks"] })}
      onRemove={(ids) => controller.remove(ids)}
      onUndo={() => controller.undo()}
    />
  );
}
