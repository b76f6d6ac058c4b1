import { describe, expect, it, vi } from "vitest";
import { createEngineBridge } from "../../src/bridge/engine-bridge";
import { LineCollector } from "../../src/bridge/line-collector";
import type { EngineLine } from "../../src/bridge/engine-lines";
import { createFakeHost, type FakeHostConfig } from "../../src/platform/fake-host";
import { platformOver, type CorvaniteHost } from "../../src/platform/platform";
import { capture } from "../support/captures";
import { eventually } from "../support/eventually";

function bridgeOver(config: FakeHostConfig, now = () => 1_700_000_000_000) {
  const host = createFakeHost(config);
  const platform = platformOver(host);
  return { host, bridge: createEngineBridge({ platform: () => platform, now }) };
}

describe("engine bridge", () => {
  it("hands the run's lines over in order and settles after the last one", async () => {
    const scan = capture("scan");
    const { host, bridge } = bridgeOver({ runs: { scan: [scan] } });
    const seen: EngineLine[] = [];
    const collector = new LineCollector();
    const handle = bridge.run("scan", { roots: ["/media"] }, (line) => {
      seen.push(line);
      collector.onLine(line);
    });
    const reply = await handle.promise;
    expect(seen).toEqual(scan.lines.map((l) => JSON.parse(l)));
    expect(collector.result).toEqual(reply);
    expect(collector.result?.reportPath).toMatch(/\.json$/);
    const call = host.calls.find((c) => c.name === "run_engine")!;
    expect(call.args).toMatchObject({ command: "scan", job: JSON.stringify({ roots: ["/media"] }) });
    expect(call.args.runId).toMatch(/^run-1700000000000-1$/);
  });

  it("two runs in the same millisecond get different ids and keep to their own lines", async () => {
    const { host, bridge } = bridgeOver({ runs: { scan: [capture("scan")], waveform: [capture("waveform")] }, lineDelayMs: 1 });
    const scanLines: EngineLine[] = [];
    const waveLines: EngineLine[] = [];
    await Promise.all([
      bridge.run("scan", {}, (l) => scanLines.push(l)).promise,
      bridge.run("waveform", {}, (l) => waveLines.push(l)).promise,
    ]);
    const ids = host.calls.filter((c) => c.name === "run_engine").map((c) => c.args.runId);
    expect(ids).toEqual(["run-1700000000000-1", "run-1700000000000-2"]);
    expect(scanLines.every((l) => l.command === "scan" || "stage" in l || "result" in l)).toBe(true);
    expect(waveLines.some((l) => l.partial === "peaks")).toBe(true);
    expect(scanLines.some((l) => l.partial === "peaks")).toBe(false);
  });

  it("skips a line that is not JSON and a receiver that throws, and goes on", async () => {
    const { bridge } = bridgeOver({
      runs: { scan: [{ lines: ['{"protocol":1}', "not json", '{"stage":"scan"}', '{"result":true,"n":1}'] }] },
    });
    const seen: EngineLine[] = [];
    await bridge.run("scan", {}, (line) => {
      seen.push(line);
      if ("stage" in line) throw new Error("receiver failed");
    }).promise;
    expect(seen).toEqual([{ protocol: 1 }, { stage: "scan" }, { result: true, n: 1 }]);
  });

  it("an engine error line stays in the collector when the run rejects with its text", async () => {
    const { bridge } = bridgeOver({ runs: { scan: [capture("scan-no-roots")] } });
    const collector = new LineCollector();
    await expect(bridge.run("scan", { roots: [] }, collector.onLine).promise).rejects.toBe("NO_ROOTS");
    expect(collector.error).toMatchObject({ code: "NO_ROOTS" });
    expect(collector.result).toBeNull();
  });

  it("cancel mid-run rejects with CANCELLED; cancel after the final line resolves", async () => {
    const { bridge } = bridgeOver({ runs: { sync: [capture("sync")] }, lineDelayMs: 2 });
    const stages: EngineLine[] = [];
    const collector = new LineCollector((line) => stages.push(line));
    const handle = bridge.run("sync", {}, collector.onLine);
    await eventually(() => expect(stages.length).toBeGreaterThan(2));
    handle.cancel();
    await expect(handle.promise).rejects.toBe("CANCELLED");
    expect(collector.result).toBeNull();

    const late = bridgeOver({ runs: { scan: [capture("scan")] } });
    const done = new LineCollector();
    const run = late.bridge.run("scan", {}, done.onLine);
    await run.promise;
    run.cancel();
    expect(done.result).not.toBeNull();
  });

  it("events of a run whose subscription was dropped reach nobody", async () => {
    const { host, bridge } = bridgeOver({ runs: { scan: [{ lines: ['{"result":true}'] }] } });
    const seen: EngineLine[] = [];
    const handle = bridge.run("scan", {}, (l) => seen.push(l));
    await handle.promise;
    const runId = host.calls[0].args.runId;
    host.emit("engine-line", { runId, line: '{"late":true}' });
    expect(seen).toEqual([{ result: true }]);
  });

  it("a failing subscription rejects without starting the engine", async () => {
    const invoke = vi.fn();
    const host: CorvaniteHost = {
      invoke,
      listen: () => Promise.reject(new Error("no events")),
    };
    const bridge = createEngineBridge({ platform: () => platformOver(host) });
    await expect(bridge.run("scan", {}, () => {}).promise).rejects.toBe("no events");
    expect(invoke).not.toHaveBeenCalled();
  });

  it("passes the shell's failures through as plain texts", async () => {
    const { bridge } = bridgeOver({ runs: { sync: [{ lines: ['{"protocol":1}'], rejectWith: "ENGINE_CRASHED: exit 9" }] } });
    await expect(bridge.run("sync", {}, () => {}).promise).rejects.toBe("ENGINE_CRASHED: exit 9");
    const none = bridgeOver({ runs: { sync: [{ lines: ['{"protocol":1}'] }] } });
    await expect(none.bridge.run("sync", {}, () => {}).promise).rejects.toBe("ENGINE_CRASHED: exit 1");
  });
});

describe("page services over the bridge", () => {
  it.each([
    { why: "a folder", answer: "/footage", want: "/footage" },
    { why: "a list counts as cancelled", answer: ["/a"], want: null },
    { why: "nothing", answer: null, want: null },
  ])("pickFolder: $why", async ({ answer, want }) => {
    const { bridge } = bridgeOver({ runs: {}, answers: { "plugin:dialog|open": answer } });
    expect(await bridge.pickFolder("Choose")).toBe(want);
  });

  it("pickSavePath: an empty text is a cancel", async () => {
    const { bridge } = bridgeOver({ runs: {}, answers: { "plugin:dialog|save": "" } });
    expect(await bridge.pickSavePath("x.xml", "Save")).toBeNull();
  });

  it("pickMedia passes the busy picker's text on, and an empty pick is a cancel", async () => {
    const busy = bridgeOver({ runs: {}, answers: { pick_media: { reject: "MEDIA_PICKER_BUSY" } } });
    await expect(busy.bridge.pickMedia("Add media")).rejects.toBe("MEDIA_PICKER_BUSY");
    const empty = bridgeOver({ runs: {}, answers: { pick_media: [] } });
    expect(await empty.bridge.pickMedia("Add media")).toBeNull();
    const picked = bridgeOver({ runs: {}, answers: { pick_media: ["/a", "/b"] } });
    expect(await picked.bridge.pickMedia("Add media")).toEqual(["/a", "/b"]);
    expect(picked.host.calls[0]).toEqual({ name: "pick_media", args: { title: "Add media" } });
  });

  it("editorRunning reads any failure as false", async () => {
    const failing = bridgeOver({ runs: {}, answers: { editor_running: { reject: "boom" } } });
    expect(await failing.bridge.editorRunning("premiere")).toBe(false);
    const running = bridgeOver({ runs: {}, answers: { editor_running: true } });
    expect(await running.bridge.editorRunning("premiere")).toBe(true);
  });

  it("sendToEditor rejects with the shell's text", async () => {
    const { bridge } = bridgeOver({ runs: {}, answers: { send_to_editor: { reject: "PREMIERE_NOT_FOUND" } } });
    await expect(bridge.sendToEditor("premiere", "/x.xml")).rejects.toBe("PREMIERE_NOT_FOUND");
  });

  it("ask is true only for the OK button", async () => {
    const ok = bridgeOver({ runs: {}, answers: { "plugin:dialog|message": "Add" } });
    expect(await ok.bridge.ask("t", "m", "Add", "Not now")).toBe(true);
    const no = bridgeOver({ runs: {}, answers: { "plugin:dialog|message": "Not now" } });
    expect(await no.bridge.ask("t", "m", "Add", "Not now")).toBe(false);
  });
});

describe("platform over a host", () => {
  it.each([
    { why: "event messages {event, payload}", wrap: (event: string, payload: unknown) => ({ event, payload }) },
    { why: "bare payloads", wrap: (_event: string, payload: unknown) => payload },
  ])("hands handlers the payload of $why, and unlisten stops them", async ({ wrap }) => {
    const handlers = new Set<(m: unknown) => void>();
    const host: CorvaniteHost = {
      invoke: async () => null,
      listen: (_event, handler) => {
        handlers.add(handler);
        return () => handlers.delete(handler);
      },
    };
    const seen: unknown[] = [];
    const stop = await platformOver(host).listen("engine-line", (p) => seen.push(p));
    handlers.forEach((h) => h(wrap("engine-line", { runId: "r", line: "{}" })));
    stop();
    stop();
    handlers.forEach((h) => h(wrap("engine-line", { runId: "r", line: "late" })));
    expect(seen).toEqual([{ runId: "r", line: "{}" }]);
  });

  it("turns every rejection into a plain text", async () => {
    const host: CorvaniteHost = { invoke: () => Promise.reject(new Error("boom")), listen: () => () => {} };
    await expect(platformOver(host).invoke("x")).rejects.toBe("boom");
  });
});
