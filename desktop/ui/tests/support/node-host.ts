// A test host that runs the real engine for a page, as the shell does: writes
// the job file (adding runtimesRoot and appVersion when absent), starts the
// engine in its own process group, sends each non-blank output line as an
// "engine-line" event (in order, each delivered before the next), and settles
// by the shell's rule once every event is out. Cancel kills the process group.

import { spawn } from "node:child_process";
import { mkdirSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { finalLine } from "../../src/platform/fake-host";

export interface NodeHostOptions {
  engine: string;
  runtimesRoot: string;
  jobsDir: string;
  /** Delivers one event to the page; the host waits for it before the next. */
  emit: (event: string, payload: unknown) => Promise<void> | void;
  answers?: Record<string, unknown>;
}

export interface NodeHost {
  invoke(name: string, args?: Record<string, unknown>): Promise<unknown>;
  /** Kills every engine still running (the window closed). */
  killAll(): void;
}

export function createNodeHost(options: NodeHostOptions): NodeHost {
  const running = new Map<string, number>();
  const cancelled = new Set<string>();
  mkdirSync(options.jobsDir, { recursive: true });

  const kill = (pid: number | undefined) => {
    if (!pid) return;
    try {
      process.kill(-pid, "SIGKILL");
    } catch {
      // already gone
    }
  };

  const runEngine = (args: Record<string, unknown>) =>
    new Promise<unknown>((resolve, reject) => {
      const runId = String(args.runId);
      if (!/^[A-Za-z0-9_-][A-Za-z0-9._-]{0,127}$/.test(runId)) return reject("bad run id");
      const job = JSON.parse(String(args.job)) as Record<string, unknown>;
      job.runtimesRoot ??= options.runtimesRoot;
      job.appVersion ??= "0.2.9";
      const jobPath = join(options.jobsDir, `${runId}.json`);
      writeFileSync(jobPath, JSON.stringify(job));
      const child = spawn(options.engine, [String(args.command), jobPath], {
        detached: true,
        stdio: ["ignore", "pipe", "pipe"],
      });
      if (child.pid) running.set(runId, child.pid);
      if (cancelled.has(runId)) kill(child.pid);
      const lines: string[] = [];
      let stderr = "";
      let delivered: Promise<void> = Promise.resolve();
      child.stderr.on("data", (chunk: Buffer) => (stderr += chunk.toString()));
      createInterface({ input: child.stdout }).on("line", (line) => {
        if (line.trim() === "") return;
        lines.push(line);
        // A page that went away takes no more events; the run still ends.
        delivered = delivered.then(() => options.emit("engine-line", { runId, line })).catch(() => {});
      });
      child.on("close", async (code) => {
        running.delete(runId);
        rmSync(jobPath, { force: true });
        await delivered;
        try {
          const final = finalLine(lines);
          if (final) return resolve(final);
          const text = stderr.trim();
          reject(cancelled.has(runId) ? "CANCELLED" : `ENGINE_CRASHED: ${text || `exit ${code}`}`);
        } catch (text) {
          reject(text);
        }
      });
      child.on("error", (error) => reject(`spawn failed: ${error.message}`));
    });

  return {
    async invoke(name, args = {}) {
      if (name === "run_engine") return runEngine(args);
      if (name === "cancel_engine") {
        const runId = String(args.runId);
        cancelled.add(runId);
        kill(running.get(runId));
        return null;
      }
      const answers = options.answers ?? {};
      if (name in answers) return answers[name];
      throw `unknown command ${name}`;
    },
    killAll() {
      for (const pid of running.values()) kill(pid);
    },
  };
}
