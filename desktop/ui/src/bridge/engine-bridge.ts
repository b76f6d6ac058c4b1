// The window's road to the shell: engine runs with their line events, the media
// picker, the editor hand-off and the platform dialogs.
//
// run(): subscribes to "engine-line" before starting, hands every parsed line
// of its own run to the receiver in arrival order, and settles as run_engine
// settles (resolve with the shell's reply, reject with its plain error text).
// A line that is not JSON, or a receiver that throws, is skipped. The shell
// sends every line's event before run_engine settles, so a caller reads the
// final line from its collector once the promise settles.

import { errorText, platform as currentPlatform, type Platform, type Unlisten } from "../platform/platform";
import { parseEngineLine, type EngineLine } from "./engine-lines";

export interface RunHandle {
  promise: Promise<unknown>;
  cancel(): void;
}

export type LineReceiver = (line: EngineLine) => void;

export interface EngineLineEvent {
  runId: string;
  line: string;
}

export interface EngineBridge {
  run(command: string, job: Record<string, unknown>, receiver: LineReceiver): RunHandle;
  pickMedia(title: string): Promise<string[] | null>;
  pickFolder(title: string): Promise<string | null>;
  pickSavePath(defaultPath: string, title: string): Promise<string | null>;
  openPath(path: string): Promise<void>;
  /** Bytes held by each folder, null where there is none (or it cannot be read). */
  folderSizes(paths: string[]): Promise<(number | null)[]>;
  sendToEditor(target: string, path: string): Promise<void>;
  editorRunning(target: string): Promise<boolean>;
  ask(title: string, message: string, okLabel: string, cancelLabel: string): Promise<boolean>;
  notice(title: string, message: string, okLabel: string): Promise<void>;
  /** The question the window asks before closing (null: it closes without one). Never fails. */
  setCloseQuestion(question: CloseQuestion | null): Promise<void>;
}

export interface CloseQuestion {
  title: string;
  body: string;
  /** Closes. */
  yes: string;
  /** Keeps the window open. */
  no: string;
}

export interface BridgeOptions {
  platform?: () => Platform;
  now?: () => number;
}

export function createEngineBridge(options: BridgeOptions = {}): EngineBridge {
  const platform = options.platform ?? currentPlatform;
  const now = options.now ?? Date.now;
  let counter = 0;

  const run: EngineBridge["run"] = (command, job, receiver) => {
    counter += 1;
    const runId = `run-${now()}-${counter}`;
    const host = platform();
    let unlisten: Unlisten | null = null;
    let open = true;

    const deliver = (payload: EngineLineEvent) => {
      if (!open || !payload || payload.runId !== runId) return;
      const line = parseEngineLine(payload.line);
      if (!line) return;
      try {
        receiver(line);
      } catch {
        // a receiver's failure never stops the run
      }
    };

    const promise = (async () => {
      unlisten = await host.listen<EngineLineEvent>("engine-line", deliver);
      try {
        return await host.invoke("run_engine", { runId, command, job: JSON.stringify(job) });
      } finally {
        open = false;
        unlisten();
      }
    })().catch((reason: unknown) => {
      open = false;
      throw errorText(reason);
    });

    return {
      promise,
      cancel() {
        host.invoke("cancel_engine", { runId }).catch(() => {});
      },
    };
  };

  const dialogs = () => import("./chunks/dialogs");

  return {
    run,
    async pickMedia(title) {
      const paths = await platform().invoke<unknown>("pick_media", { title });
      if (!Array.isArray(paths)) return null;
      const list = paths.filter((p): p is string => typeof p === "string");
      return list.length > 0 ? list : null;
    },
    async pickFolder(title) {
      return (await dialogs()).pickFolder(platform(), title);
    },
    async pickSavePath(defaultPath, title) {
      return (await dialogs()).pickSavePath(platform(), defaultPath, title);
    },
    async openPath(path) {
      await (await import("./chunks/opener")).revealItem(platform(), path);
    },
    async folderSizes(paths) {
      try {
        const answer = await platform().invoke<unknown>("folder_size", { paths });
        return paths.map((_, i) => (Array.isArray(answer) && typeof answer[i] === "number" ? answer[i] : null));
      } catch {
        return paths.map(() => null);
      }
    },
    async setCloseQuestion(question) {
      await platform()
        .invoke("set_close_question", { question })
        .catch(() => {});
    },
    async sendToEditor(target, path) {
      await platform().invoke("send_to_editor", { target, path });
    },
    async editorRunning(target) {
      try {
        return (await platform().invoke<unknown>("editor_running", { target })) === true;
      } catch {
        return false;
      }
    },
    async ask(title, message, okLabel, cancelLabel) {
      return (await dialogs()).ask(platform(), title, message, okLabel, cancelLabel);
    },
    async notice(title, message, okLabel) {
      await (await dialogs()).notice(platform(), title, message, okLabel);
    },
  };
}

let shared: EngineBridge | null = null;

/** The window's bridge, made on first use and shared by every caller. */
export function engineBridge(): EngineBridge {
  shared ??= createEngineBridge();
  return shared;
}
