// Ambient motion and ticked progress: when decoration may move, and how
// often (and on which beat) a fast-changing value reaches the screen.

import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ambientMode, watchAmbient, type AmbientFacts, type AmbientMode } from "../../../src/app/ambient";
import { PROGRESS_TICK_MS, onProgressTick, useTicked } from "../../../src/app/progress-clock";

describe("ambientMode", () => {
  const shown: AmbientFacts = { reduced: false, pageVisible: true, pageFocused: true };
  const cases: { why: string; facts: AmbientFacts; mode: AmbientMode }[] = [
    { why: "a browser page in focus", facts: shown, mode: "play" },
    { why: "a browser page without focus", facts: { ...shown, pageFocused: false }, mode: "hold" },
    { why: "a hidden page", facts: { ...shown, pageVisible: false }, mode: "hold" },
    { why: "reduced motion", facts: { ...shown, reduced: true }, mode: "off" },
    { why: "the desktop's animations off", facts: { ...shown, hostAnimations: "off" }, mode: "off" },
    { why: "animations off outrank a hidden window", facts: { ...shown, hostAnimations: "off", hostWindow: "hidden" }, mode: "off" },
    { why: "the active window", facts: { ...shown, hostAnimations: "on", hostWindow: "active", pageFocused: false }, mode: "play" },
    { why: "another window is active: the host's word wins over the page's focus", facts: { ...shown, hostWindow: "inactive" }, mode: "hold" },
    { why: "a minimised window", facts: { ...shown, hostWindow: "hidden" }, mode: "hold" },
  ];
  it.each(cases)("$why: $mode", ({ facts, mode }) => {
    expect(ambientMode(facts)).toBe(mode);
  });
});

describe("watchAmbient", () => {
  let stop: () => void;
  const root = document.documentElement;
  const settle = () => new Promise((r) => setTimeout(r, 0)); // mutation observers report after a task
  beforeEach(() => {
    delete root.dataset.ambient;
    root.dataset.hostAnimations = "on";
    root.dataset.hostWindow = "active";
    stop = watchAmbient(document);
  });
  afterEach(() => {
    stop();
    delete root.dataset.hostAnimations;
    delete root.dataset.hostWindow;
  });

  it("follows what the host writes on the document", async () => {
    expect(root.dataset.ambient).toBe("play");
    const seen: (string | undefined)[] = [];
    for (const [attr, value] of [["hostWindow", "inactive"], ["hostWindow", "hidden"], ["hostWindow", "active"], ["hostAnimations", "off"]] as const) {
      root.dataset[attr] = value;
      await settle();
      seen.push(root.dataset.ambient);
    }
    expect(seen).toEqual(["hold", "hold", "play", "off"]);
  });

  it("stops following once stopped", async () => {
    stop();
    root.dataset.hostWindow = "hidden";
    await settle();
    expect(root.dataset.ambient).toBe("play");
    stop = () => {};
  });
});

describe("progress clock", () => {
  let host: HTMLDivElement;
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "performance"] });
    host = document.createElement("div");
    document.body.appendChild(host);
  });
  afterEach(() => {
    render(null, host);
    host.remove();
    vi.useRealTimers();
  });

  function Shown({ value, other }: { value: number; other: number }) {
    const a = useTicked(value, (shown, next) => next < shown);
    const b = useTicked(other);
    return <span>{`${a} ${b}`}</span>;
  }
  const show = (value: number, other = 0) => act(() => render(<Shown value={value} other={other} />, host));
  const tick = (ms: number) =>
    act(() => {
      vi.advanceTimersByTime(ms);
    });

  it("shows changes only on ticks, the latest winning, two values on the same tick; an urgent one at once", () => {
    show(1);
    expect(host.textContent).toBe("1 0");
    // One change every 50 ms for two ticks: the text changes only on ticks.
    const seen: string[] = [];
    for (let v = 2; v <= 17; v++) {
      show(v, v * 10);
      seen.push(host.textContent ?? "");
      tick(50);
    }
    const changes = seen.filter((text, i) => i > 0 && text !== seen[i - 1]).length;
    expect(changes).toBeLessThanOrEqual(Math.ceil((16 * 50) / PROGRESS_TICK_MS));
    expect(seen[0]).toBe("1 0");
    // Both values move together: one repaint per tick.
    for (const text of seen) {
      const [a, b] = text.split(" ").map(Number);
      expect(b).toBe(a === 1 ? 0 : a * 10);
    }
    tick(PROGRESS_TICK_MS);
    expect(host.textContent).toBe("17 170");
    show(5, 170);
    expect(host.textContent).toBe("5 170");
  });

  it("runs only while something waits for it", () => {
    const calls: number[] = [];
    const stop = onProgressTick(() => calls.push(1));
    tick(PROGRESS_TICK_MS * 3);
    expect(calls).toHaveLength(3);
    stop();
    expect(vi.getTimerCount()).toBe(0);
    show(1);
    tick(PROGRESS_TICK_MS * 3);
    expect(vi.getTimerCount()).toBe(0);
  });
});
