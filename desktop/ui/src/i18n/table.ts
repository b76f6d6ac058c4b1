// The text catalogue's shape and how a translation is laid over the Hebrew
// base: every key a translation lacks, at any depth, keeps the base text.
import { he } from "./tables/he";

export type TextTable = typeof he;

type Overlay<T> = { [K in keyof T]?: T[K] extends string ? string : Overlay<T[K]> };
export type TextOverlay = Overlay<TextTable>;

type Node = { [key: string]: string | Node };

function layNode(base: Node, over: Node | undefined): Node {
  const out: Node = {};
  for (const key of Object.keys(base)) {
    const b = base[key];
    const o = over?.[key];
    if (typeof b === "string") {
      out[key] = typeof o === "string" && o !== "" ? o : b;
    } else {
      out[key] = layNode(b, typeof o === "object" && o !== null ? o : undefined);
    }
  }
  return out;
}

/** A full table: the base with the overlay's texts in place of its own. Keys
 *  the base does not have are ignored; empty texts count as missing. */
export function layOver(base: TextTable, overlay: TextOverlay): TextTable {
  return layNode(base as unknown as Node, overlay as unknown as Node) as unknown as TextTable;
}

/** Every key of a table as group.key paths, in table order. */
export function keyPaths(table: object, prefix = ""): string[] {
  const out: string[] = [];
  for (const [key, value] of Object.entries(table)) {
    const path = prefix + key;
    if (typeof value === "string") out.push(path);
    else out.push(...keyPaths(value as object, path + "."));
  }
  return out;
}

/** The text at a group.key path, or undefined. */
export function textAt(table: object, path: string): string | undefined {
  let node: unknown = table;
  for (const part of path.split(".")) {
    if (typeof node !== "object" || node === null) return undefined;
    node = (node as Record<string, unknown>)[part];
  }
  return typeof node === "string" ? node : undefined;
}
