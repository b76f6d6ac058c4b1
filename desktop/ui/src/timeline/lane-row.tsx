// One lane: its head and its canvas, with the hover and the keyboard's ring
// over the canvas. Memoised: rendered again only when something it shows
// changed; its handlers are one object for the life of the view.

import { memo } from "preact/compat";
import type { LaneLayout } from "./layout";
import type { ClipColors } from "./canvas-colors";
import { LaneCanvas } from "./lane-canvas";
import { ClipLayer, clipBox } from "./clip-layer";
import { LaneIconView } from "./icons";

export interface LaneHandlers {
  headDown(e: PointerEvent, lane: LaneLayout): void;
  headMove(e: PointerEvent): void;
  headUp(lane: LaneLayout): void;
  headCancel(): void;
  headKey(e: KeyboardEvent, lane: LaneLayout): void;
  laneElement(id: string, el: HTMLDivElement | null): void;
}

export interface LaneRowProps {
  lane: LaneLayout;
  name: string;
  divider: boolean;
  width: number;
  dpr: number;
  colors: ClipColors;
  hoverX0: number | null;
  hoverX1: number | null;
  /** The keyboard's clip, when the clips hold the focus. */
  focusX0: number | null;
  focusX1: number | null;
  /** Vertical offset while a lane is dragged. */
  offset: number;
  dragging: boolean;
  handlers: LaneHandlers;
  /** Within (or next to) the lanes' scroll window. */
  shown: boolean;
}

export const LaneRow = memo(
  function LaneRow({ lane, name, divider, width, dpr, colors, hoverX0, hoverX1, focusX0, focusX1, offset, dragging, handlers, shown }: LaneRowProps) {
    const id = lane.track.id;
    return (
      <>
        {divider && <div class="lane-divider" />}
        <div
          class={"lane lane--" + lane.group}
          data-lane={id}
          ref={(el) => handlers.laneElement(id, el)}
          style={dragging ? { transform: `translateY(${offset}px)`, position: "relative", zIndex: 4 } : offset ? { transform: `translateY(${offset}px)`, transition: "transform 0.2s" } : undefined}
        >
          <div
            class={"lane__head" + (lane.headSelected ? " is-selected" : "")}
            title={lane.head.title}
            role="button"
            tabIndex={0}
            aria-pressed={lane.headSelected}
            onPointerDown={(e) => handlers.headDown(e, lane)}
            onPointerMove={handlers.headMove}
            onPointerUp={() => handlers.headUp(lane)}
            onPointerCancel={handlers.headCancel}
            onKeyDown={(e) => handlers.headKey(e, lane)}
          >
            <span class="lane__badge">{lane.head.badge}</span>
            <LaneIconView icon={lane.head.icon} />
            <span class="lane__name">{name}</span>
          </div>
          <div class="lane__body">
            <LaneCanvas lane={lane} width={width} dpr={dpr} colors={colors} shown={shown} />
            <ClipLayer lane={lane} width={width} />
            {hoverX0 !== null && hoverX1 !== null && (
              <div aria-hidden="true" class="clip-hover" style={clipBox(hoverX0, hoverX1)} />
            )}
            {focusX0 !== null && focusX1 !== null && <div aria-hidden="true" class="clip-focus" style={clipBox(focusX0, focusX1)} />}
          </div>
        </div>
      </>
    );
  },
  (a, b) =>
    a.lane.drawKey === b.lane.drawKey &&
    a.lane.layerKey === b.lane.layerKey &&
    a.lane.headSelected === b.lane.headSelected &&
    a.lane.head.badge === b.lane.head.badge &&
    a.lane.head.title === b.lane.head.title &&
    a.lane.head.icon === b.lane.head.icon &&
    a.lane.clipIds.length === b.lane.clipIds.length &&
    a.name === b.name &&
    a.divider === b.divider &&
    a.width === b.width &&
    a.dpr === b.dpr &&
    a.colors.key === b.colors.key &&
    a.hoverX0 === b.hoverX0 &&
    a.hoverX1 === b.hoverX1 &&
    a.focusX0 === b.focusX0 &&
    a.focusX1 === b.focusX1 &&
    a.offset === b.offset &&
    a.dragging === b.dragging &&
    a.shown === b.shown &&
    a.handlers === b.handlers,
);
