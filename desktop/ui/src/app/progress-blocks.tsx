// The sync's progress animation: plays the frames of a falling-pieces game,
// one on every tick of the progress clock (each frame is a repaint of the
// window, shared with the percentage and the orb), pieces falling two rows a
// frame, and starts a new game after the last frame. It holds its frame while ambient
// motion holds (window hidden or inactive); with no ambient motion (reduced
// motion, the desktop's animations off) one still frame stands.

import { memo } from "preact/compat";
import { useEffect, useRef } from "preact/hooks";
import { useAmbientMode } from "./ambient";
import { playGame, stillFrameIndex, type Frame } from "./progress-blocks-game";
import { reducedMotion } from "./motion";
import { onProgressTick } from "./progress-clock";

const COLS = 8;
const ROWS = 12;
/** Rows a piece falls per frame: at a frame a second, a quarter of the well. */
const FALL_STEP = 3;
const newGame = () => playGame(COLS, ROWS, Math.random, FALL_STEP);

// Memo: the side panel renders on every progress line; the cells change only on ticks.
export const ProgressBlocks = memo(function ProgressBlocks({ label }: { label: string }) {
  const grid = useRef<HTMLDivElement>(null);
  const game = useRef<{ frames: Frame[]; index: number } | null>(null);
  const ambient = useAmbientMode();

  useEffect(() => {
    const cells = Array.from(grid.current?.children ?? []) as HTMLElement[];
    const paint = (frame: Frame) => {
      for (let i = 0; i < cells.length; i++) {
        const v = String(frame[i] ?? 0);
        if (cells[i].dataset.c !== v) cells[i].dataset.c = v;
      }
    };
    game.current ??= { frames: newGame(), index: 0 };
    const g = game.current;
    if (ambient === "off" || reducedMotion()) {
      paint(g.frames[stillFrameIndex(g.frames.length)]);
      return;
    }
    paint(g.frames[g.index]);
    if (ambient === "hold") return;
    return onProgressTick(() => {
      g.index += 1;
      if (g.index >= g.frames.length) {
        g.frames = newGame();
        g.index = 0;
      }
      paint(g.frames[g.index]);
    });
  }, [ambient]);

  return (
    <div class="blocks" role="img" aria-label={label} ref={grid}>
      {Array.from({ length: COLS * ROWS }, (_, i) => (
        <i key={i} data-c="0" />
      ))}
    </div>
  );
});
