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
  return { position: "absolute", top: CLIP_TOP + "px", left: x0 + "px", width: x1 - x0 + "px", height: height + "px", boxSizing: "border-box", pointerEvents: "none" } as const;
}

/** Room a clip needs before its name or marks are shown. */
const TEXT_MIN_W = 26;

function ink(r: ClipRect): string {
  if (r.status === "tail") return "var(--tail-fg)";
  if (r.status === "review") return "var(--clip-review-ink)";
  return isCameraColoured(r) ? "var(--clip-camera-ink)" : "var(--clip-recorder-ink)";
}

function opacity(r: ClipRect): number | string {
  if (r.dimmed) return 0.28;
  return r.status === "pending" ? "var(--clip-pending-opacity)" : 1;
}

const hasMarks = (r: ClipRect): boolean => r.status === "review" || r.status === "tail" || r.tc || r.channels > 0;

/** Whether a clip carries text: wide enough, with a name to show or marks. */
function labelled(r: ClipRect, width: number): boolean {
  return Math.min(r.x1, width) - Math.max(r.x0, 0) > TEXT_MIN_W && (r.showName || hasMarks(r));
}

function Label({ r, width }: { r: ClipRect; width: number }) {
  const left = Math.max(r.x0, 0);
  const right = Math.min(r.x1, width);
  const marks = hasMarks(r);
  return (
    <div
      aria-hidden="true"
      style={{
        ...clipBox(left, right, 19),
        padding: "4px 8px 0",
        display: "flex",
        alignItems: "center",
        gap: "6px",
        overflow: "hidden",
        color: ink(r),
        opacity: opacity(r),
        fontSize: "11px",
        fontWeight: 600,
        lineHeight: "14px",
        whiteSpace: "nowrap",
      }}
    >
      {r.showName && <span style={{ flex: "1 1 auto", minWidth: 0, overflow: "hidden", textOverflow: "ellipsis" }}>{r.clip.name}</span>}
      {marks && (
        <span style={{ marginLeft: "auto", display: "flex", alignItems: "center", gap: "5px", flex: "none", fontFamily: "var(--font-mono)", fontSize: "9.5px", fontWeight: 700 }}>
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
  const start = r.cutStart ? "0" : "10px";
  const end = r.cutEnd ? "0" : "10px";
  return (
    <div
      aria-hidden="true"
      style={{
        ...clipBox(r.x0, r.x1),
        borderRadius: `${start} ${end} ${end} ${start}`,
        boxShadow: "inset 0 0 0 2px var(--fg), 0 0 0 3px var(--signal-glow)",
      }}
    />
  );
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
