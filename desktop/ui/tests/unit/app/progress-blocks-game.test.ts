import { describe, expect, it } from "vitest";
import {
  PIECES, clearRows, collides, dropRow, emptyBoard, fullRows, gameFrames, movesFor, playGame, scoreBoard, stillFrameIndex, type Board,
} from "../../../src/app/progress-blocks-game";

/** A board from rows of digits, row 0 first. */
function board(rows: string[]): Board {
  const b = emptyBoard(rows[0].length, rows.length);
  rows.forEach((row, r) => [...row].forEach((ch, c) => (b.cells[r * b.width + c] = Number(ch))));
  return b;
}

/** A seeded generator, so a game is the same on every run. */
function seeded(seed: number) {
  let s = seed >>> 0;
  return () => ((s = (s * 1664525 + 1013904223) >>> 0) / 2 ** 32);
}

describe("progress blocks: the board", () => {
  it("every orientation has four cells starting at column 0 and row 0", () => {
    for (const orientations of Object.values(PIECES)) {
      for (const cells of orientations) {
        expect(cells).toHaveLength(4);
        expect(Math.min(...cells.map(([c]) => c))).toBe(0);
        expect(Math.min(...cells.map(([, r]) => r))).toBe(0);
      }
    }
  });

  it("collides with walls, floor and filled cells, never above the board", () => {
    const b = board(["0000", "0000", "1000"]);
    const square = PIECES[2][0];
    const cases: [number, number, boolean, string][] = [
      [0, -2, false, "above the board"],
      [-1, 0, true, "left of column 0"],
      [3, 0, true, "right of the last column"],
      [2, 2, true, "below the last row"],
      [0, 1, true, "on a filled cell"],
      [1, 1, false, "beside a filled cell"],
    ];
    for (const [x, y, hit, why] of cases) expect(collides(b, square, x, y), why).toBe(hit);
  });

  it("a dropped piece rests on the highest filled cell under it", () => {
    const b = board(["0000", "0000", "0000", "1000"]);
    expect(dropRow(b, PIECES[2][0], 0)).toBe(1);
    expect(dropRow(b, PIECES[2][0], 2)).toBe(2);
  });

  it("clearing full rows lets the rows above fall", () => {
    const b = board(["0100", "2222", "3003", "4444"]);
    expect(fullRows(b)).toEqual([1, 3]);
    expect([...clearRows(b, [1, 3]).cells]).toEqual([...board(["0000", "0000", "0100", "3003"]).cells]);
  });

  it("scores heights, cleared rows, holes and bumpiness with their weights", () => {
    // heights 2,0,1 (sum 3), one hole in column 0, bumps |2-0|+|0-1| = 3.
    const b = board(["100", "001"]);
    const holed = board(["100", "000"]);
    expect(scoreBoard(board(["000", "000"]), 0)).toBe(0);
    expect(scoreBoard(b, 0)).toBeCloseTo(-0.51 * 3 - 0.36 - 0.18 * 3);
    expect(scoreBoard(holed, 1)).toBeCloseTo(-0.51 * 2 + 0.76 - 0.36 - 0.18 * 2);
  });

  it("moves are sorted best first; a flat I-piece on an empty floor beats a standing one", () => {
    const moves = movesFor(emptyBoard(8, 12), 1);
    for (let i = 1; i < moves.length; i++) expect(moves[i].score).toBeLessThanOrEqual(moves[i - 1].score);
    expect(moves[0].piece).toBe(PIECES[1][0]);
    expect(moves).toHaveLength(5 + 8);
  });
});

describe("progress blocks: a game", () => {
  const frames = playGame(8, 12, seeded(7));

  it("stays within 900 frames plus its ending, each a whole board of known cells", () => {
    expect(frames.length).toBeGreaterThan(20);
    expect(frames.length).toBeLessThanOrEqual(900 + 60 + 12 + 5);
    for (const f of frames) {
      expect(f).toHaveLength(96);
      expect([...f].every((v) => v >= 0 && v <= 9)).toBe(true);
    }
  });

  it("ends by filling the board from the bottom, then blinks filled and empty", () => {
    const tail = frames.slice(-17);
    for (let row = 0; row < 12; row++) {
      const frame = tail[row];
      for (let r = 12 - 1 - row; r < 12; r++) expect([...frame.slice(r * 8, r * 8 + 8)]).toEqual(Array(8).fill(9));
    }
    const [filled, empty1, filled2, empty2, empty3] = tail.slice(12);
    expect([...filled].every((v) => v === 9)).toBe(true);
    expect([...filled2].every((v) => v === 9)).toBe(true);
    for (const e of [empty1, empty2, empty3]) expect([...e].every((v) => v === 0)).toBe(true);
  });

  it("a full row flashes, shows, flashes, then is cleared and shown twice", () => {
    const flash = frames.findIndex((f) => f.includes(8));
    expect(flash).toBeGreaterThan(0);
    expect(frames[flash + 2]).toEqual(frames[flash]);
    expect(frames[flash + 1].includes(8)).toBe(false);
    expect(frames[flash + 3]).toEqual(frames[flash + 4]);
  });

  it("falling two rows a frame plays the same game in fewer frames, every resting place and clear kept", () => {
    const faster = playGame(8, 12, seeded(7), 2);
    // A subsequence of the one-row game's frames...
    let at = 0;
    for (const f of faster) {
      while (at < frames.length && !frames[at].every((v, i) => v === f[i])) at++;
      expect(at).toBeLessThan(frames.length);
      at++;
    }
    // ...with fewer frames, the same ending and every flash of a clear.
    expect(faster.length).toBeLessThan(frames.length * 0.8);
    expect(faster.slice(-17)).toEqual(frames.slice(-17));
    expect(faster.filter((f) => f.includes(8)).length).toBe(frames.filter((f) => f.includes(8)).length);
  });

  it("frames are computed as they are asked for: the first needs only the first piece", () => {
    let draws = 0;
    const random = seeded(7);
    const game = gameFrames(8, 12, () => (draws++, random()), 2);
    const first = game.next();
    expect(first.done).toBe(false);
    // One shuffled bag of seven (six draws) and nothing of the pieces after it.
    expect(draws).toBe(6);
    expect([first.value, ...game]).toEqual(playGame(8, 12, seeded(7), 2));
  });

  it("the reduced-motion still frame lies 55 % into the list", () => {
    expect(stillFrameIndex(100)).toBe(55);
    expect(stillFrameIndex(901)).toBe(495);
  });
});
