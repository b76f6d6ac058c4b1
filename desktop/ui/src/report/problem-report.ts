// The problem report: a short technical text built from a failure, scrubbed
// of every path and name, posted to the product's report endpoint; when that
// cannot be reached the text goes to the clipboard instead.
//
// `sendProblemReport` answers "sent", "copied" or "failed" and never rejects.
// Nothing is sent unless the user pressed the report button.

import type { ReportOutcome } from "../controller/session-controller";
import { scrubDetail } from "./scrub";

export type { ReportOutcome };

export const REPORT_TIMEOUT_MS = 12_000;
const DETAIL_LIMIT = 3000;

export interface ReportDeps {
  /** The report endpoint ("https://<service host>/report"). */
  endpoint: string;
  /** The application's version as the update flow learned it; empty while unknown. */
  version: () => string;
  userAgent: string;
  now: () => Date;
  /** Posts the JSON body; resolves with whether the status was a success. */
  post: (endpoint: string, body: string, timeoutMs: number) => Promise<boolean>;
  copy: (text: string) => Promise<void>;
}

/** The text inside the first parentheses of the user-agent, else all of it. */
export function platformDescription(userAgent: string): string {
  const match = /\(([^)]*)\)/.exec(userAgent);
  return match ? match[1] : userAgent;
}

export function reportText(version: string, platform: string, when: Date, context: string, detail: string): string {
  return [
    `Corvanite ${version || "?"} · ${platform}`,
    `When: ${when.toISOString()}`,
    `Doing: ${context}`,
    "Contains: technical details only. No files, no file or folder names.",
    "",
    scrubDetail(detail).slice(0, DETAIL_LIMIT),
  ].join("\n");
}

export function reportBody(deps: Pick<ReportDeps, "version" | "userAgent" | "now">, context: string, detail: string) {
  const platform = platformDescription(deps.userAgent);
  const version = deps.version();
  const text = reportText(version, platform, deps.now(), context, detail);
  return {
    text,
    body: JSON.stringify({
      version,
      os: platform.slice(0, 120),
      context: context.slice(0, 200),
      text,
    }),
  };
}

export async function sendProblemReport(deps: ReportDeps, context: string, detail: string): Promise<ReportOutcome> {
  const { text, body } = reportBody(deps, context, detail);
  try {
    if (await deps.post(deps.endpoint, body, REPORT_TIMEOUT_MS)) return "sent";
  } catch {
    // no connection or time-out: the clipboard below
  }
  try {
    await deps.copy(text);
    return "copied";
  } catch {
    return "failed";
  }
}

/** The webview's own means: fetch with a time-out, and the system clipboard. */
export async function fetchPost(endpoint: string, body: string, timeoutMs: number): Promise<boolean> {
  const response = await fetch(endpoint, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body,
    signal: AbortSignal.timeout(timeoutMs),
  });
  return response.ok;
}

/** The asynchronous clipboard when the page has it, else a copy of a hidden selection. */
export async function clipboardCopy(text: string): Promise<void> {
  if (typeof navigator !== "undefined" && navigator.clipboard?.writeText) {
    try {
      await navigator.clipboard.writeText(text);
      return;
    } catch {
      // refused (no user gesture or not a secure context): the selection below
    }
  }
  const area = document.createElement("textarea");
  area.value = text;
  area.setAttribute("readonly", "");
  area.style.position = "fixed";
  area.style.opacity = "0";
  document.body.append(area);
  area.select();
  const copied = document.execCommand("copy");
  area.remove();
  if (!copied) throw new Error("the clipboard refused the text");
}
