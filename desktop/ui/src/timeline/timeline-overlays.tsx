// What the timeline shows over its lanes: the ruler's ticks and labels, the
// clip tooltip and the clip's context menu. Views over plain props.

import { memo } from "preact/compat";
import { useEffect, useRef } from "preact/hooks";
import type { TimelineClip } from "./timeline-types";
import type { RulerTick } from "./ruler";
import type { ClipDetails, TextFn } from "./clip-details";
import { menuTargets, type MenuState, type TipState } from "./interaction";

const UNDO_SHORTCUT = "Ctrl+Z";
const LABEL_W = 60;

export const RulerTicks = memo(function RulerTicks({ ticks, hide }: { ticks: RulerTick[]; hide: [number, number] | null }) {
  const covered = (x: number) => hide !== null && x + LABEL_W > hide[0] && x < hide[1];
  return (
    <>
      {ticks.map((tk) => (
        <div key={"t" + tk.sec} class={tk.major ? "ruler__tick ruler__tick--major" : "ruler__tick"} style={{ left: tk.x + "px" }} />
      ))}
      {ticks.map((tk) =>
        tk.label === null || covered(tk.x) ? null : (
          <div key={"l" + tk.sec} class="ruler__label" style={{ left: tk.x + "px" }}>
            {tk.label}
          </div>
        ),
      )}
    </>
  );
},
  (a, b) => a.ticks === b.ticks && a.hide?.[0] === b.hide?.[0] && a.hide?.[1] === b.hide?.[1],
);

interface ClipMenuProps {
  menu: MenuState;
  clip: TimelineClip;
  selection: readonly string[];
  removedCount: number;
  syncing: boolean;
  t: TextFn;
  onClose(): void;
  onRemove(ids: string[]): void;
  onSelectTrack(): void;
  onUndo(): void;
}

export function ClipMenu({ menu, clip, selection, removedCount, syncing, t, onClose, onRemove, onSelectTrack, onUndo }: ClipMenuProps) {
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    (ref.current?.querySelector("button:not(:disabled)") as HTMLButtonElement | null)?.focus();
  }, []);
  const many = selection.length > 1;
  const ids = menuTargets(selection, clip.id);
  const act = (f: () => void) => () => {
    onClose();
    f();
  };
  return (
    <div class="menu" ref={ref} role="menu" style={{ left: menu.left + "px", top: menu.top + "px" }} onContextMenu={(e) => e.preventDefault()}>
      <div class="menu__title">{clip.name}</div>
      <button class="menu__item" role="menuitem" disabled={syncing} onClick={act(() => onRemove(ids))}>
        {many ? t("menu.removeN", { n: selection.length }) : t("menu.remove")}
      </button>
      <button class="menu__item" role="menuitem" onClick={act(onSelectTrack)}>
        {t("menu.selectTrack")}
      </button>
      <div class="menu__sep" role="separator" />
      <button class="menu__item" role="menuitem" disabled={removedCount === 0} onClick={act(onUndo)}>
        <span>{t("menu.undo")}</span>
        <span class="menu__hint">{UNDO_SHORTCUT + (removedCount > 0 ? " · " + removedCount : "")}</span>
      </button>
    </div>
  );
}

/** The hovered clip's name, status and facts, above it (or below when there is no room). */
export function ClipTooltip({ tip, details, t }: { tip: TipState; details: ClipDetails; t: TextFn }) {
  return (
    <div class="tooltip" style={{ left: tip.centreX + "px", top: tip.y + "px", transform: tip.below ? "translateX(-50%)" : "translate(-50%, -100%)" }} role="tooltip">
      <div class="tooltip__name">{details.name}</div>
      <div class="tooltip__status">
        <span aria-hidden="true" class={"dot dot--" + details.dot} />
        {/* One run of text: a wrapped line never starts with the separator. */}
        <span>
          {details.status}
          {details.confidence !== null && <span class="tooltip__figure">{"\u00a0· "}{t("results.confidence", { n: details.confidence })}</span>}
        </span>
      </div>
      <div class="tooltip__meta">{details.facts}</div>
    </div>
  );
}
