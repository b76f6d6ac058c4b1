// The problem report against a loopback HTTPS server made at test time: the
// real error texts of failed jobs over a shoot's folders go out with no path
// or name of the shoot in them; with the server down the text is copied.

import { execFileSync, spawn, spawnSync, type ChildProcess } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { request } from "node:https";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { createInterface } from "node:readline";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { sendProblemReport, type ReportDeps } from "../../src/report/problem-report";
import { engineFromEnv, realEngineAvailable, shootFromEnv } from "../support/engine-env";
import { closeSync, existsSync, openSync, readSync, readdirSync, statSync } from "node:fs";
import { basename, dirname, extname, relative } from "node:path";

const SERVER = resolve(__dirname, "..", "..", "..", "..", "tests", "desktop", "https-test-server.py");

let base: string;
let www: string;
let cert: string;
let server: ChildProcess | null = null;
let port = 0;

function startServer(): Promise<number> {
  const key = join(base, "key.pem");
  execFileSync("openssl", [
    "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key,
    "-out", cert, "-days", "1", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
  ], { stdio: "ignore" });
  server = spawn("python3", [SERVER, www, cert, key], { stdio: ["ignore", "pipe", "inherit"] });
  return new Promise((ok) => createInterface({ input: server!.stdout! }).once("line", (line) => ok(Number(line))));
}

/** A POST that trusts the test's own certificate; resolves with whether the status was a success. */
function post(endpoint: string, body: string, timeoutMs: number): Promise<boolean> {
  return new Promise((ok, fail) => {
    const req = request(endpoint, {
      method: "POST",
      ca: readFileSync(cert),
      headers: { "Content-Type": "application/json", "Content-Length": Buffer.byteLength(body) },
      timeout: timeoutMs,
    }, (res) => {
      res.resume();
      ok((res.statusCode ?? 500) < 300);
    });
    req.on("timeout", () => req.destroy(new Error("timeout")));
    req.on("error", fail);
    req.end(body);
  });
}

const shootNames = ["Hochzeit Müller 2026", "A cam", "Zoom F8", "C0001.MP4", "C0001", "ZOOM0002_TR1.WAV", "ZOOM0002_TR1", "Ceremony"];
let shoot: string;
let details: string[] = [];

beforeAll(async () => {
  base = mkdtempSync(join(tmpdir(), "corvanite-report-"));
  www = join(base, "www");
  cert = join(base, "cert.pem");
  mkdirSync(www);
  port = await startServer();

  // A shoot whose files are damaged, and the jobs that fail over it.
  shoot = join(base, "Hochzeit Müller 2026");
  mkdirSync(join(shoot, "A cam"), { recursive: true });
  mkdirSync(join(shoot, "Zoom F8", "Ceremony"), { recursive: true });
  const camera = join(shoot, "A cam", "C0001.MP4");
  const recorder = join(shoot, "Zoom F8", "Ceremony", "ZOOM0002_TR1.WAV");
  writeFileSync(camera, "not a movie");
  writeFileSync(recorder, "RIFF....WAVEbroken");
  for (const file of [camera, recorder]) {
    const probe = spawnSync("ffprobe", ["-v", "error", "-show_format", `file:${file}`], { encoding: "utf8" });
    details.push(probe.stderr.trim());
  }
  if (existsSync(engineFromEnv())) {
    const job = join(base, "job.json");
    writeFileSync(job, JSON.stringify({ roots: [join(shoot, "B cam")], runtimesRoot: join(base, "rt") }));
    const scan = spawnSync(engineFromEnv(), ["scan", job], { encoding: "utf8" });
    details.push(scan.stdout.trim().split("\n").pop() ?? "");
    writeFileSync(job, JSON.stringify({ reportPath: join(shoot, "missing-report.json"), runtimesRoot: join(base, "rt") }));
    const sync = spawnSync(engineFromEnv(), ["sync", job], { encoding: "utf8" });
    details.push(`${sync.stdout.trim().split("\n").pop() ?? ""}\n${sync.stderr.trim()}`);
  }
  // How the shell words a crash, with the program's own message after it.
  details.push(`ENGINE_CRASHED: terminate called: cannot open "${recorder}" (No such file)`);
});

afterAll(() => {
  server?.kill("SIGKILL");
  rmSync(base, { recursive: true, force: true });
});

function deps(overrides: Partial<ReportDeps> = {}): ReportDeps & { copied: string[] } {
  const copied: string[] = [];
  return {
    endpoint: `https://127.0.0.1:${port}/report`,
    version: () => "0.2.9",
    userAgent: "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko)",
    now: () => new Date(Date.UTC(2026, 11, 14, 9, 30, 0, 123)),
    post,
    copy: async (text) => void copied.push(text),
    copied,
    ...overrides,
  };
}

/** Every file below `folder`, as paths relative to it. */
function filesBelow(folder: string): string[] {
  return readdirSync(folder, { recursive: true, encoding: "utf8" })
    .filter((name) => statSync(join(folder, name)).isFile());
}

/**
 * The sample shoot's own names, in a damaged copy of it (each file's first
 * 4 KB under the same folders and names; the shoot itself is only read), and
 * the real texts of the tools and jobs that fail over that copy.
 */
function sampleShootFailures(): { names: string[]; texts: string[] } {
  const sample = shootFromEnv();
  const copy = join(base, "sample-shoot");
  const files = filesBelow(sample).filter((name) => name !== "truth.json");
  for (const name of files) {
    mkdirSync(dirname(join(copy, name)), { recursive: true });
    const head = Buffer.alloc(4096);
    const fd = openSync(join(sample, name), "r");
    const got = readSync(fd, head, 0, head.length, 0);
    closeSync(fd);
    writeFileSync(join(copy, name), head.subarray(0, got));
  }
  const texts: string[] = [];
  for (const name of files.filter((n) => /\.(mov|mp4|wav)$/i.test(n))) {
    const probe = spawnSync("ffprobe", ["-v", "error", "-show_streams", `file:${join(copy, name)}`], { encoding: "utf8" });
    texts.push(probe.stderr.trim());
  }
  const cards = readdirSync(copy).map((card) => join(copy, card));
  const job = join(base, "sample-job.json");
  writeFileSync(job, JSON.stringify({ roots: cards, runtimesRoot: join(base, "rt") }));
  const scan = spawnSync(engineFromEnv(), ["scan", job], { encoding: "utf8" });
  texts.push(scan.stdout.trim(), scan.stderr.trim());
  const report = (() => {
    try {
      return JSON.parse(scan.stdout.trim().split("\n").pop() ?? "{}").reportPath as string | undefined;
    } catch {
      return undefined;
    }
  })();
  writeFileSync(job, JSON.stringify({ reportPath: report ?? join(copy, "CamA", "report.json"), runtimesRoot: join(base, "rt") }));
  const sync = spawnSync(engineFromEnv(), ["sync", job], { encoding: "utf8" });
  texts.push(sync.stdout.trim().split("\n").pop() ?? "", sync.stderr.trim());
  const names = new Set<string>(["sample-shoot", copy]);
  for (const name of files) {
    const parts = relative(".", name).split("/");
    parts.slice(0, -1).forEach((folder) => names.add(folder));
    names.add(basename(name));
    names.add(basename(name, extname(name)));
  }
  return { names: [...names], texts: texts.filter((t) => t !== "") };
}

describe("problem report", () => {
  it("posts the real failures with no path or name of the shoot", async () => {
    expect(details.some((d) => d.includes(shoot))).toBe(true); // the texts did carry the shoot's paths
    const d = deps();
    expect(await sendProblemReport(d, "sync", details.join("\n"))).toBe("sent");
    const [line] = readFileSync(join(www, "reports.jsonl"), "utf8").trim().split("\n");
    const body = JSON.parse(line) as { version: string; os: string; context: string; text: string };
    expect(body.version).toBe("0.2.9");
    expect(body.os).toBe("X11; Linux x86_64");
    expect(body.context).toBe("sync");
    expect(body.text.split("\n").slice(0, 5)).toEqual([
      "Corvanite 0.2.9 · X11; Linux x86_64",
      "When: 2026-12-14T09:30:00.123Z",
      "Doing: sync",
      "Contains: technical details only. No files, no file or folder names.",
      "",
    ]);
    for (const name of [...shootNames, base, "corvanite-report"]) expect(line).not.toContain(name);
    if (process.env.CORVANITE_SHOW_REPORT) console.log(body.text);
    expect(d.copied).toEqual([]);
  });

  it.skipIf(!realEngineAvailable())("the sample shoot's folder and file names never reach the server", async () => {
    const { names, texts } = sampleShootFailures();
    const detail = texts.join("\n");
    // The real texts do name the shoot's files, by path and by name.
    expect(detail).toContain(join(base, "sample-shoot"));
    expect(texts.length).toBeGreaterThan(5);
    expect(await sendProblemReport(deps(), "sync", detail)).toBe("sent");
    const lines = readFileSync(join(www, "reports.jsonl"), "utf8").trim().split("\n");
    const body = JSON.parse(lines[lines.length - 1]) as { text: string };
    if (process.env.CORVANITE_SHOW_REPORT) console.log(body.text);
    for (const name of names) expect(body.text, name).not.toContain(name);
  });

  it("a detail longer than 3,000 characters is cut; the header is not counted", async () => {
    const d = deps({ post: async () => false });
    await sendProblemReport(d, "export premiere", "timeout ".repeat(1000));
    expect(d.copied[0].split("\n").slice(5).join("\n")).toHaveLength(3000);
  });

  it("with the server down the text lands on the clipboard, or nothing when that refuses too", async () => {
    server?.kill("SIGKILL");
    await new Promise((r) => server?.once("exit", r));
    const d = deps();
    expect(await sendProblemReport(d, "import", details.join("\n"))).toBe("copied");
    expect(d.copied).toHaveLength(1);
    for (const name of shootNames) expect(d.copied[0]).not.toContain(name);
    const refused = deps({ copy: async () => Promise.reject(new Error("no clipboard")) });
    expect(await sendProblemReport(refused, "import", "x")).toBe("failed");
  });
});
