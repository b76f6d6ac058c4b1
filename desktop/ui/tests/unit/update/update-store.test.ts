// The update flow's decisions over a fake facility, clock and timers.

import { describe, expect, it } from "vitest";
import { compareVersions } from "../../../src/update/version-order";
import {
  CHECK_EVERY_MS, FIRST_CHECK_MS, FOCUS_GAP_MS, cardVisible, createUpdateStore, gateVisible, type UpdateDeps,
} from "../../../src/update/update-store";
import type { DownloadProgress, UpdateInfo } from "../../../src/bridge/services";

type Found = (UpdateInfo & { installable?: boolean; blockedBy?: string }) | null;

function harness(answers: (Found | Error)[] = []) {
  let clock = 1_000_000;
  const timers: { at: number; run: () => void; every?: number }[] = [];
  const calls = { checks: 0, relaunch: 0 };
  let progress: DownloadProgress[] = [];
  let installFails = false;
  const deps: UpdateDeps = {
    checkUpdate: async () => {
      calls.checks += 1;
      const next = answers.length > 1 ? answers.shift()! : answers[0] ?? null;
      if (next instanceof Error) throw next;
      return next;
    },
    downloadAndInstall: async (onProgress) => {
      progress.forEach(onProgress);
      if (installFails) throw "UPDATE_CUT_SHORT: 10 of 20 bytes";
    },
    relaunch: async () => void calls.relaunch++,
    appVersion: async () => "0.2.9",
    now: () => clock,
    setTimeout: (run, ms) => timers.push({ at: clock + ms, run }),
    setInterval: (run, ms) => timers.push({ at: clock + ms, run, every: ms }),
  };
  const store = createUpdateStore(deps);
  const flush = () => new Promise((r) => setTimeout(r, 0));
  return {
    store, calls,
    setProgress: (p: DownloadProgress[]) => (progress = p),
    failInstall: () => (installFails = true),
    async advance(ms: number) {
      const end = clock + ms;
      for (;;) {
        timers.sort((a, b) => a.at - b.at);
        const next = timers[0];
        if (!next || next.at > end) break;
        clock = next.at;
        if (next.every) next.at += next.every;
        else timers.shift();
        next.run();
        await flush();
      }
      clock = end;
      await flush();
    },
    flush,
  };
}

const update = (version: string, extra: Partial<UpdateInfo & { installable: boolean; blockedBy: string }> = {}): Found => ({
  version, currentVersion: "0.2.9", rawJson: {}, installable: true, ...extra,
});

describe("version order", () => {
  it.each([
    ["0.2.9", "0.2.10", -1], ["1.0", "1.0.0", 0], ["1.x", "1.0", 0], ["0.3.0-beta", "0.3", 0], ["2", "10", -1],
  ] as const)("%s vs %s", (a, b, expected) => {
    expect(compareVersions(a, b)).toBe(expected);
    expect(compareVersions(b, a)).toBe(-expected || 0);
  });
});

describe("checks", () => {
  it("schedule: first check after 2.5 s, then every 6 hours; focus checks at most every 30 minutes", async () => {
    const h = harness([null]);
    h.store.start();
    await h.flush();
    expect(h.store.getState().current).toBe("0.2.9");
    await h.advance(FIRST_CHECK_MS - 1);
    expect(h.calls.checks).toBe(0);
    await h.advance(1);
    expect(h.calls.checks).toBe(1);
    await h.store.onFocus();
    await h.store.onFocus();
    expect(h.calls.checks).toBe(1); // within 30 minutes of the last
    await h.advance(FOCUS_GAP_MS);
    await h.store.onFocus();
    await h.store.onFocus();
    expect(h.calls.checks).toBe(2);
    await h.advance(CHECK_EVERY_MS);
    expect(h.calls.checks).toBe(3);
  });

  it.each([
    { why: "nothing newer, asked", answer: null, asked: true, phase: "latest", cardHidden: false, required: false },
    { why: "nothing newer, automatic", answer: null, asked: false, phase: "idle", cardHidden: false, required: false },
    { why: "found, automatic: the card shows", answer: update("0.3.0"), asked: false, phase: "available", cardHidden: false, required: false },
    { why: "found, asked: the sheet shows it, not the card", answer: update("0.3.0"), asked: true, phase: "available", cardHidden: true, required: false },
    { why: "minVersion above the running one", answer: update("0.3.0", { rawJson: { minVersion: "0.3.0" } }), asked: true, phase: "available", cardHidden: false, required: true },
    { why: "minVersion equal to the running one", answer: update("0.3.0", { rawJson: { minVersion: "0.2.9" } }), asked: false, phase: "available", cardHidden: false, required: false },
    { why: "a failed automatic check is silent", answer: new Error("offline"), asked: false, phase: "idle", cardHidden: false, required: false },
    { why: "a failed asked check shows", answer: new Error("offline"), asked: true, phase: "error", cardHidden: false, required: false },
  ])("$why", async ({ answer, asked, phase, cardHidden, required }) => {
    const h = harness([answer]);
    await h.store.check(true, asked);
    const s = h.store.getState();
    expect(s.phase).toBe(phase);
    expect(s.cardHidden).toBe(cardHidden);
    expect(s.required).toBe(required);
  });

  it("later hides the card for that version only", async () => {
    const h = harness([update("0.3.0"), update("0.3.0"), update("0.3.1")]);
    await h.store.check(true, false);
    h.store.later();
    expect(cardVisible(h.store.getState())).toBe(false);
    await h.store.check(true, false);
    expect(h.store.getState().phase).toBe("available"); // the pill still offers it
    expect(cardVisible(h.store.getState())).toBe(false);
    await h.store.check(true, false);
    expect(h.store.getState().version).toBe("0.3.1");
    expect(cardVisible(h.store.getState())).toBe(true);
  });
});

describe("install", () => {
  it("progress from the chunks, held below 1 until installing, then the restart", async () => {
    const h = harness([update("0.3.0")]);
    await h.store.check(true, false);
    const seen: number[] = [];
    h.store.subscribe(() => seen.push(h.store.getState().progress));
    h.setProgress([
      { event: "Started", contentLength: 200 },
      { event: "Progress", chunkLength: 100 },
      { event: "Progress", chunkLength: 100 },
      { event: "Finished" },
    ]);
    await h.store.install();
    expect(seen).toEqual([0, 0.5, 0.99, 1, 1]);
    expect(h.store.getState().phase).toBe("installing");
    expect(h.calls.relaunch).toBe(1);
  });

  it("an unknown length leaves the progress at 0 until installing", async () => {
    const h = harness([update("0.3.0")]);
    await h.store.check(true, false);
    const seen: number[] = [];
    h.store.subscribe(() => seen.push(h.store.getState().progress));
    h.setProgress([{ event: "Started" }, { event: "Progress", chunkLength: 100 }, { event: "Finished" }]);
    await h.store.install();
    expect(seen).toEqual([0, 1, 1]);
  });

  it("a required update's gate has no way out but installing; a failure offers a retry", async () => {
    const h = harness([update("0.3.0", { rawJson: { minVersion: "0.3.0" } })]);
    await h.store.check(true, false);
    expect(gateVisible(h.store.getState())).toBe(true);
    h.store.later();
    h.store.goOn();
    expect(gateVisible(h.store.getState())).toBe(true);
    h.failInstall();
    await h.store.install();
    expect(h.store.getState().phase).toBe("error");
    expect(gateVisible(h.store.getState())).toBe(true);
    expect(h.calls.relaunch).toBe(0);
  });

  it("a required update that cannot install here says why and lets the user go on", async () => {
    const h = harness([update("0.3.0", { rawJson: { minVersion: "0.3.0" }, installable: false, blockedBy: "UPDATE_FOLDER_READONLY" })]);
    await h.store.check(true, false);
    expect(h.store.getState().blockedBy).toBe("UPDATE_FOLDER_READONLY");
    expect(gateVisible(h.store.getState())).toBe(true);
    await h.store.install();
    expect(h.store.getState().phase).toBe("available"); // nothing was started
    h.store.goOn();
    expect(gateVisible(h.store.getState())).toBe(false);
  });
});
