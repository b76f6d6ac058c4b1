// The problem report as the window sends it: to the build's report endpoint,
// which the shell hands the page with its bridge (`reportUrl`), with the
// clipboard as the way out.

import type { ReportOutcome } from "../controller/session-controller";
import { clipboardCopy, fetchPost, sendProblemReport } from "./problem-report";

/** The build's report endpoint; empty when the shell gives none (nothing can be posted). */
export function reportEndpoint(): string {
  const host = (globalThis as { __corvanite?: { reportUrl?: unknown } }).__corvanite;
  return typeof host?.reportUrl === "string" ? host.reportUrl : "";
}

export function createReportSender(version: () => string) {
  return (context: string, detail: string): Promise<ReportOutcome> =>
    sendProblemReport(
      {
        endpoint: reportEndpoint(),
        version,
        userAgent: typeof navigator === "undefined" ? "" : navigator.userAgent,
        now: () => new Date(),
        post: async (endpoint, body, timeoutMs) => endpoint !== "" && fetchPost(endpoint, body, timeoutMs),
        copy: clipboardCopy,
      },
      context,
      detail,
    );
}
