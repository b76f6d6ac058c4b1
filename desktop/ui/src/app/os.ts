// The operating system the stylesheet adapts to, from the webview's user agent.

export type OsName = "windows" | "linux" | "mac" | "other";

export function osName(userAgent: string): OsName {
  const ua = userAgent.toLowerCase();
  if (ua.includes("windows")) return "windows";
  if (ua.includes("mac os")) return "mac";
  if (ua.includes("linux")) return "linux";
  return "other";
}
