// A stand-in for the desktop shell, for tests: runs of an engine command replay
// captured engine lines as "engine-line" events and settle by the shell's rule;
// other commands answer from a table. Self-contained (no imports), so a page
// test can bundle it into a browser page as it is.
//
// Settle rule of run_engine (as the shell's): the last line that is a JSON
// object with a `result` or `error` key decides: resolve with it when it has
// `result`, else reject with its `error` text ("engine error" when not text).
// Without such a line: "CANCELLED" after a cancel, else "ENGINE_CRASHED: exit 1".

export interface FakeRun {
  /** Raw engine output lines, in order. */
  lines: string[];
  /** Rejects with this text at the end instead of the settle rule (a shell failure). */
  rejectWith?: string;
}

export interface FakeHostConfig {
  /** Per engine command, the runs to replay in turn; the last one repeats. */
  runs: Record<string, FakeRun[]>;
  /** Pause between lines in milliseconds (0: each line in its own task). */
  lineDelayMs?: number;
  /** Answers of other commands: a value to resolve with, or {reject: text}. */
  answers?: Record<string, unknown>;
  /** Engine commands whose runs wait before their last line until `release(command)`. */
  holdLast?: string[];
  /** Other commands (an open dialog) that answer only after `release(name)`. */
  holdAnswers?: string[];
}

export interface FakeCall {
  name: string;
  args: Record<string, unknown>;
}

export interface FakeHost {
  invoke(name: string, args?: Record<string, unknown>): Promise<unknown>;
  /** The handler receives {event, payload}, as from the shell. */
  listen(event: string, handler: (message: unknown) => void): () => void;
  /** Every command invoked, in order. */
  calls: FakeCall[];
  /** Sends an event to the page, as the shell would. */
  emit(event: string, payload: unknown): void;
  /** Lets a held run of `command` (see `holdLast`) print its last line, or a held answer (`holdAnswers`) come, now or when it gets there. */
  release(command: string): void;
}

export function createFakeHost(config: FakeHostConfig): FakeHost {
  const listeners: Record<string, Set<(payload: unknown) => void>> = {};
  const calls: FakeCall[] = [];
  const taken: Record<string, number> = {};
  const cancelled = new Set<string>();
  const delay = config.lineDelayMs ?? 0;

  const emit = (event: string, payload: unknown) => {
    for (const handler of [...(listeners[event] ?? [])]) {
      try {
        handler({ event, payload });
      } catch {
        // a page handler's failure is the page's own
      }
    }
  };
  const pause = () => new Promise<void>((resolve) => setTimeout(resolve, delay));
  const released = new Set<string>();
  const waiting: Record<string, () => void> = {};
  const whenReleased = (command: string) =>
    released.has(command) ? Promise.resolve() : new Promise<void>((resolve) => (waiting[command] = resolve));

  const settle = (lines: string[], runId: string): unknown => {
    const final = finalLine(lines);
    if (final) return final;
    throw cancelled.has(runId) ? "CANCELLED" : "ENGINE_CRASHED: exit 1";
  };

  const runEngine = async (args: Record<string, unknown>) => {
    const runId = String(args.runId);
    const command = String(args.command);
    JSON.parse(String(args.job));
    const list = config.runs[command] ?? [];
    if (list.length === 0) throw "ENGINE_MISSING";
    const index = Math.min(taken[command] ?? 0, list.length - 1);
    taken[command] = index + 1;
    const run = list[index];
    const printed: string[] = [];
    for (const [i, line] of run.lines.entries()) {
      await pause();
      if (i === run.lines.length - 1 && config.holdLast?.includes(command)) await whenReleased(command);
      if (cancelled.has(runId)) break;
      printed.push(line);
      emit("engine-line", { runId, line });
    }
    await pause();
    if (run.rejectWith !== undefined) throw run.rejectWith;
    return settle(printed, runId);
  };

  return {
    calls,
    emit,
    release(command) {
      released.add(command);
      waiting[command]?.();
    },
    async invoke(name, args = {}) {
      calls.push({ name, args });
      if (name === "run_engine") return runEngine(args);
      if (name === "cancel_engine") {
        cancelled.add(String(args.runId));
        return null;
      }
      const answers = config.answers ?? {};
      if (!(name in answers)) throw `unknown command ${name}`;
      if (config.holdAnswers?.includes(name)) await whenReleased(name);
      const answer = answers[name];
      if (answer && typeof answer === "object" && "reject" in (answer as object)) {
        throw String((answer as { reject: unknown }).reject);
      }
      return answer;
    },
    listen(event, handler) {
      (listeners[event] ??= new Set()).add(handler);
      return () => listeners[event].delete(handler);
    },
  };
}

/**
 * The line a run settles on: the last JSON object line with a `result` or an
 * `error` key. Returns it when it has `result`, throws its error text when it
 * has only `error`, and returns null when there is no such line.
 */
export function finalLine(lines: string[]): Record<string, unknown> | null {
  for (let i = lines.length - 1; i >= 0; i--) {
    let value: unknown;
    try {
      value = JSON.parse(lines[i]);
    } catch {
      continue;
    }
    if (!value || typeof value !== "object" || Array.isArray(value)) continue;
    const record = value as Record<string, unknown>;
    if ("result" in record) return record;
    if ("error" in record) throw typeof record.error === "string" ? record.error : "engine error";
  }
  return null;
}
