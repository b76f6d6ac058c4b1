// Ambient motion and sampled progress: when decoration may move, and how
// often a fast-changing value reaches the screen.

import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ambientMode, watchAmbient, type AmbientFacts, type AmbientMode } from "../../../src/app/ambient";
import { sampleDelay, useSampled } from "../../../src/app/sampled";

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

describe("sampled values", () => {
  it.each([
    { why: "never shown", last: -Infinity, now: 0, delay: 0 },
    { why: "just shown", last: 1000, now: 1000, delay: 250 },
    { why: "part of the period gone", last: 1000, now: 1100, delay: 150 },
    { why: "the period over", last: 1000, now: 1400, delay: 0 },
  ])("$why: waits $delay ms", ({ last, now, delay }) => {
    expect(sampleDelay(last, now, 250)).toBe(delay);
  });

  let host: HTMLDivElement;
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "performance"] });
    host = document.createElement("div");
    document.body.appendChild(host);
  });
  afterEach(() => {
    render(null, host);
    host.remove();
    vi.useRealTimers();
  });

  function Shown({ value }: { value: number }) {
    return <span>{useSampled(value, 250, (shown, next) => next < shown)}</span>;
  }
  const show = (value: number) => act(() => render(<Shown value={value} />, host));

  it("shows the first change at once, later ones at most every period with the latest winning; an urgent one at once", () => {
    show(1);
    expect(host.textContent).toBe("1");
    vi.advanceTimersByTime(1000);
    show(2);
    expect(host.textContent).toBe("2");
    const seen: string[] = [];
    for (let v = 3; v <= 12; v++) {
      vi.advanceTimersByTime(50);
      act(() => {
        vi.advanceTimersByTime(0);
      });
      show(v);
      seen.push(host.textContent ?? "");
    }
    act(() => {
      vi.advanceTimersByTime(250);
    });
    seen.push(host.textContent ?? "");
    // Changes every 50 ms for 500 ms, then 250 ms quiet: the value shown
    // changes at most once per 250 ms (2 was on screen already).
    expect([...new Set(seen)].filter((v) => v !== "2").length).toBeLessThanOrEqual(3);
    expect(seen.slice(0, 4)).toEqual(["2", "2", "2", "2"]);
    expect(seen.at(-1)).toBe("12");
    show(5);
    expect(host.textContent).toBe("5");
  });
});
