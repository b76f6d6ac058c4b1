// The progress animation of a sync: a self-playing game of falling four-cell
// pieces, as frames (flat boards, row 0 at the top) computed as they are
// played: a piece is chosen when its first frame is asked for, so a sync's
// start does not wait for a whole game. Pure: the randomness is the caller's.
//
// Cell values: 0 empty, 1..7 a piece id, 8 a row flashing before it clears,
// 9 the fill of the ending.

export type Cell = readonly [col: number, row: number];
export type Frame = Uint8Array;

/** Orientations of the seven pieces, each shifted to column 0 and row 0. */
export const PIECES: Record<number, Cell[][]> = {
  1: [[[0, 0], [1, 0], [2, 0], [3, 0]], [[0, 0], [0, 1], [0, 2], [0, 3]]],
  2: [[[0, 0], [1, 0], [0, 1], [1, 1]]],
  3: [
    [[1, 0], [0, 1], [1, 1], [2, 1]], [[0, 0], [0, 1], [1, 1], [0, 2]],
    [[0, 0], [1, 0], [2, 0], [1, 1]], [[1, 0], [0, 1], [1, 1], [1, 2]],
  ],
  4: [[[1, 0], [2, 0], [0, 1], [1, 1]], [[0, 0], [0, 1], [1, 1], [1, 2]]],
  5: [[[0, 0], [1, 0], [1, 1], [2, 1]], [[1, 0], [0, 1], [1, 1], [0, 2]]],
  6: [
    [[0, 0], [0, 1], [1, 1], [2, 1]], [[0, 0], [1, 0], [0, 1], [0, 2]],
    [[0, 0], [1, 0], [2, 0], [2, 1]], [[1, 0], [1, 1], [0, 2], [1, 2]],
  ],
  7: [
    [[2, 0], [0, 1], [1, 1], [2, 1]], [[0, 0], [0, 1], [0, 2], [1, 2]],
    [[0, 0], [1, 0], [2, 0], [0, 1]], [[0, 0], [1, 0], [1, 1], [1, 2]],
  ],
};

const MAX_PIECES = 60;
const MAX_FRAMES = 900;
const START_ROW = -4;

export interface Board {
  width: number;
  height: number;
  cells: Uint8Array;
}

export const emptyBoard = (width: number, height: number): Board => ({
  width,
  height,
  cells: new Uint8Array(width * height),
});

const at = (b: Board, col: number, row: number) => b.cells[row * b.width + col];

/** Whether a piece at (x, y) leaves the board's sides or bottom, or lies on a filled cell. */
export function collides(b: Board, piece: readonly Cell[], x: number, y: number): boolean {
  for (const [c, r] of piece) {
    const col = x + c;
    const row = y + r;
    if (col < 0 || col >= b.width || row >= b.height) return true;
    if (row >= 0 && at(b, col, row) !== 0) return true;
  }
  return false;
}

/** The row a piece dropped in column x comes to rest on. */
export function dropRow(b: Board, piece: readonly Cell[], x: number): number {
  let y = START_ROW;
  while (!collides(b, piece, x, y + 1)) y += 1;
  return y;
}

function withPiece(b: Board, piece: readonly Cell[], x: number, y: number, id: number): Board {
  const cells = b.cells.slice();
  for (const [c, r] of piece) if (y + r >= 0) cells[(y + r) * b.width + x + c] = id;
  return { ...b, cells };
}

export function fullRows(b: Board): number[] {
  const rows: number[] = [];
  for (let row = 0; row < b.height; row++) {
    let full = true;
    for (let col = 0; col < b.width && full; col++) full = at(b, col, row) !== 0;
    if (full) rows.push(row);
  }
  return rows;
}

/** The board with the given rows removed and the rows above fallen down. */
export function clearRows(b: Board, rows: readonly number[]): Board {
  if (rows.length === 0) return b;
  const gone = new Set(rows);
  const cells = new Uint8Array(b.cells.length);
  let to = b.height - 1;
  for (let row = b.height - 1; row >= 0; row--) {
    if (gone.has(row)) continue;
    cells.set(b.cells.subarray(row * b.width, (row + 1) * b.width), to * b.width);
    to -= 1;
  }
  return { ...b, cells };
}

/** −0.51 × heights + 0.76 × rows cleared − 0.36 × holes − 0.18 × bumpiness. */
export function scoreBoard(b: Board, cleared: number): number {
  let heights = 0;
  let holes = 0;
  let bumps = 0;
  let previous = -1;
  for (let col = 0; col < b.width; col++) {
    let top = b.height;
    for (let row = 0; row < b.height; row++) {
      if (at(b, col, row) !== 0) {
        if (top === b.height) top = row;
      } else if (top < b.height) {
        holes += 1;
      }
    }
    const height = b.height - top;
    heights += height;
    if (previous >= 0) bumps += Math.abs(height - previous);
    previous = height;
  }
  return -0.51 * heights + 0.76 * cleared - 0.36 * holes - 0.18 * bumps;
}

export interface Move {
  piece: readonly Cell[];
  x: number;
  y: number;
  score: number;
}

/** Every orientation in every column where it fits, dropped and scored; best first. */
export function movesFor(b: Board, id: number): Move[] {
  const moves: Move[] = [];
  for (const piece of PIECES[id]) {
    const span = Math.max(...piece.map(([c]) => c));
    for (let x = 0; x + span < b.width; x++) {
      const y = dropRow(b, piece, x);
      if (collides(b, piece, x, y)) continue;
      const placed = withPiece(b, piece, x, y, id);
      const rows = fullRows(placed);
      moves.push({ piece, x, y, score: scoreBoard(clearRows(placed, rows), rows.length) });
    }
  }
  return moves.sort((a, b2) => b2.score - a.score);
}

/** Bags of the seven ids, each uniformly shuffled. */
function pieceOrder(random: () => number): () => number {
  let bag: number[] = [];
  return () => {
    if (bag.length === 0) {
      bag = [1, 2, 3, 4, 5, 6, 7];
      for (let i = bag.length - 1; i > 0; i--) {
        const j = Math.floor(random() * (i + 1));
        [bag[i], bag[j]] = [bag[j], bag[i]];
      }
    }
    return bag.shift()!;
  };
}

/**
 * One whole game and its ending, frame by frame. A falling piece moves
 * `fallStep` rows a frame (its resting place always has a frame of its own),
 * so fewer frames keep the same pace of fall.
 */
export function* gameFrames(
  width: number,
  height: number,
  random: () => number = Math.random,
  fallStep = 1,
): Generator<Frame, void, undefined> {
  const next = pieceOrder(random);
  let count = 0;
  let board = emptyBoard(width, height);
  let placedCount = 0;
  let over = false;

  while (!over && placedCount < MAX_PIECES && count < MAX_FRAMES) {
    const id = next();
    const moves = movesFor(board, id);
    if (moves.length === 0) break;
    let choice = 0;
    if (placedCount > 10 && random() < (placedCount - 10) * 0.06) {
      choice = Math.min(random() < 0.5 ? 1 : 2, moves.length - 1);
    }
    const move = moves[choice];
    for (let y = START_ROW; ; y = Math.min(y + Math.max(1, fallStep), move.y)) {
      if (!move.piece.every(([, r]) => y + r < 0)) {
        count += 1;
        yield withPiece(board, move.piece, move.x, y, id).cells;
      }
      if (y >= move.y) break;
    }
    board = withPiece(board, move.piece, move.x, move.y, id);
    placedCount += 1;
    if (move.piece.some(([, r]) => move.y + r < 0)) over = true;
    const rows = fullRows(board);
    if (rows.length > 0) {
      const flash = board.cells.slice();
      for (const row of rows) flash.fill(8, row * width, (row + 1) * width);
      const shown = board.cells;
      board = clearRows(board, rows);
      count += 5;
      yield* [flash, shown, flash, board.cells, board.cells];
    }
  }

  const filled = board.cells.slice();
  for (let row = height - 1; row >= 0; row--) {
    filled.fill(9, row * width, (row + 1) * width);
    yield filled.slice();
  }
  const empty = new Uint8Array(width * height);
  yield* [filled, empty, filled, empty, empty];
}

/** One whole game and its ending, as a list of frames. */
export function playGame(width: number, height: number, random: () => number = Math.random, fallStep = 1): Frame[] {
  return [...gameFrames(width, height, random, fallStep)];
}

/** The frame shown when the system asks for reduced motion: 55 % into the list. */
export const stillFrameIndex = (count: number) => Math.floor(count * 0.55);
