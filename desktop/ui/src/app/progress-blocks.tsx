// The sync's progress animation: plays the frames of a falling-pieces game,
// one every 38 ms, and starts a new game after the last frame. With reduced
// motion one still frame stands.

import { useEffect, useRef } from "preact/hooks";
import { playGame, stillFrameIndex, type Frame } from "./progress-blocks-game";
import { reducedMotion } from "./motion";

const COLS = 8;
const ROWS = 12;
const FRAME_MS = 38;

export function ProgressBlocks({ label }: { label: string }) {
  const grid = useRef<HTMLDivElement>(null);

  useEffect(() => {
    const cells = Array.from(grid.current?.children ?? []) as HTMLElement[];
    const paint = (frame: Frame) => {
      for (let i = 0; i < cells.length; i++) {
        const v = String(frame[i] ?? 0);
        if (cells[i].dataset.c !== v) cells[i].dataset.c = v;
      }
    };
    let frames = playGame(COLS, ROWS);
    if (reducedMotion() || typeof requestAnimationFrame !== "function") {
      paint(frames[stillFrameIndex(frames.length)]);
      return;
    }
    let index = 0;
    let owed = 0;
    let last = performance.now();
    let handle = requestAnimationFrame(function tick(now) {
      let elapsed = now - last;
      last = now;
      if (elapsed > 4 * FRAME_MS) elapsed = FRAME_MS;
      owed += elapsed;
      while (owed >= FRAME_MS) {
        owed -= FRAME_MS;
        index += 1;
        if (index >= frames.length) {
          frames = playGame(COLS, ROWS);
          index = 0;
        }
      }
      paint(frames[index]);
      handle = requestAnimationFrame(tick);
    });
    return () => cancelAnimationFrame(handle);
  }, []);

  return (
    <div class="blocks" role="img" aria-label={label} ref={grid}>
      {Array.from({ length: COLS * ROWS }, (_, i) => (
        <i key={i} data-c="0" />
      ))}
    </div>
  );
}
