// The page's one seam to the desktop shell.
//
// The shell injects `window.__corvanite` before the page's script runs:
//   invoke(name, args) -> Promise: resolves with the command's JSON answer or
//     rejects with a plain error text;
//   listen(event, handler) -> an unlisten function (or a Promise of one): the
//     handler receives {event, payload} for each event, in the order the shell
//     sent them.
// Shell commands: pick_media, run_engine, cancel_engine, export_path,
// send_to_editor, editor_running, refresh_shadow. Framework services are
// commands named "plugin:<component>|<command>" (dialogs, opener, window,
// process, app, updater). Events: "engine-line" {runId, line}; the drag and
// drop events below.
//
// `Platform` is what the rest of the page holds: the native form wraps the
// injected host, tests hand in a fake host that replays captured engine lines.

export type Unlisten = () => void;

export interface CorvaniteHost {
  invoke(name: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Unlisten | Promise<Unlisten>;
}

export interface Platform {
  invoke<T = unknown>(name: string, args?: Record<string, unknown>): Promise<T>;
  /** Resolves once the subscription is in place. */
  listen<T = unknown>(event: string, handler: (payload: T) => void): Promise<Unlisten>;
}

/** Events the host sends while files are dragged over the window: {paths}. */
export const DRAG_EVENTS = {
  enter: "drag-enter",
  over: "drag-over",
  leave: "drag-leave",
  drop: "drag-drop",
} as const;

export interface DragPayload {
  paths: string[];
}

/** The text a rejection carries: the shell rejects with plain strings. */
export function errorText(reason: unknown): string {
  if (typeof reason === "string") return reason;
  if (reason instanceof Error) return reason.message;
  if (reason && typeof reason === "object" && typeof (reason as { message?: unknown }).message === "string") {
    return (reason as { message: string }).message;
  }
  return String(reason);
}

/** The payload of an event message {event, payload}; a bare payload passes as it is. */
function payloadOf(event: string, message: unknown): unknown {
  if (message && typeof message === "object" && "payload" in message && (message as { event?: unknown }).event === event) {
    return (message as { payload: unknown }).payload;
  }
  return message;
}

/** Wraps a host so that every failure is a plain text and listen always resolves. */
export function platformOver(host: CorvaniteHost): Platform {
  return {
    async invoke<T>(name: string, args?: Record<string, unknown>): Promise<T> {
      try {
        return (await host.invoke(name, args ?? {})) as T;
      } catch (reason) {
        throw errorText(reason);
      }
    },
    async listen<T>(event: string, handler: (payload: T) => void): Promise<Unlisten> {
      const unlisten = await host.listen(event, (message) => handler(payloadOf(event, message) as T));
      let done = false;
      return () => {
        if (done) return;
        done = true;
        if (typeof unlisten === "function") unlisten();
      };
    },
  };
}

/** A host that refuses everything: the page opened outside the desktop program. */
const absentHost: CorvaniteHost = {
  invoke: (name) => Promise.reject(`no desktop shell for ${name}`),
  listen: () => () => {},
};

declare global {
  interface Window {
    __corvanite?: CorvaniteHost;
  }
}

let current: Platform | null = null;

/** The page's platform: the injected host, looked up on first use. */
export function platform(): Platform {
  if (!current) {
    const host = typeof window !== "undefined" ? window.__corvanite : undefined;
    current = platformOver(host ?? absentHost);
  }
  return current;
}

/** Replaces the platform (tests, or a host injected after start). */
export function setPlatform(next: Platform | null): void {
  current = next;
}
