// A lane's DOM layer over its canvas: clip names, marks and selection rings,
// from the layout's rectangles. Only clips wide enough to carry text get an
// element, so a zoomed-out day of thousands of clips keeps a handful.

import { memo } from "preact/compat";
import type { ClipRect, LaneLayout } from "./layout";
import { isCameraColoured } from "./lane-paint";
import { LaneIconView } from "./icons";
import { CLIP_H, CLIP_TOP } from "./timeline-constants";

/** The box of a clip's drawn part from `x0` to `x1` in its lane, `height` px from its top. */
export function clipBox(x0: number, x1: number, height = CLIP_H) {
  return { top: CLIP_TOP + "px", left: x0 + "px", width: x1 - x0 + "px", height: height + "px" } as const;
}

/** Room a clip needs before its name or marks are shown. */
const TEXT_MIN_W = 26;

const hasMarks = (r: ClipRect): boolean => r.status === "review" || r.status === "tail" || r.tc || r.channels > 0;

/** Whether a clip carries text: wide enough, with a name to show or marks. */
function labelled(r: ClipRect, width: number): boolean {
  return Math.min(r.x1, width) - Math.max(r.x0, 0) > TEXT_MIN_W && (r.showName || hasMarks(r));
}

function labelClass(r: ClipRect): string {
  let c = "clip-label";
  if (!isCameraColoured(r)) c += " clip-label--recorder";
  if (r.dimmed) c += " is-dimmed";
  return c;
}

function Label({ r, width }: { r: ClipRect; width: number }) {
  const left = Math.max(r.x0, 0);
  const right = Math.min(r.x1, width);
  return (
    <div aria-hidden="true" class={labelClass(r)} data-status={r.status} style={clipBox(left, right, 19)}>
      {r.showName && <span class="clip-label__name">{r.clip.name}</span>}
      {hasMarks(r) && (
        <span class="clip-label__marks">
          {r.status === "review" && <LaneIconView icon="sine" />}
          {r.status === "tail" && <LaneIconView icon="wave" />}
          {r.tc && <span>TC</span>}
          {r.channels > 0 && <span>{r.channels + "ch"}</span>}
        </span>
      )}
    </div>
  );
}

function Ring({ r }: { r: ClipRect }) {
  const cls = "clip-ring" + (r.cutStart ? " is-cut-start" : "") + (r.cutEnd ? " is-cut-end" : "");
  return <div aria-hidden="true" class={cls} style={clipBox(r.x0, r.x1)} />;
}

export const ClipLayer = memo(
  function ClipLayer({ lane, width }: { lane: LaneLayout; width: number }) {
    const items = [];
    for (const r of lane.rects) {
      if (labelled(r, width)) items.push(<Label key={"n" + r.id} r={r} width={width} />);
      if (r.selected) items.push(<Ring key={"s" + r.id} r={r} />);
    }
    return <>{items}</>;
  },
  (a, b) => a.lane.layerKey === b.lane.layerKey && a.width === b.width,
);
