// The project's name in the window's language.
import { describe, expect, test } from "vitest";
import { localProjectName } from "../../../src/i18n/project-name";

const folders = (n: number) => `${n} folders`;

describe("localProjectName", () => {
  test.each([
    { why: "the engine's name for several folders is said in the window's words", project: { rootName: "5 תיקיות", folderCount: 5 }, want: "5 folders" },
    { why: "counted from the roots without a folder count", project: { rootName: "2 תיקיות", roots: ["/a", "/b"] }, want: "2 folders" },
    { why: "one folder keeps its own name, even one named like the engine's form", project: { rootName: "1 תיקיות", folderCount: 1 }, want: "1 תיקיות" },
    { why: "a count that does not match is a folder's own name", project: { rootName: "3 תיקיות", folderCount: 2 }, want: "3 תיקיות" },
    { why: "a folder's own name", project: { rootName: "Day 2", folderCount: 1 }, want: "Day 2" },
    { why: "no project", project: null, want: "" },
  ])("$why", ({ project, want }) => {
    expect(localProjectName(project, folders)).toBe(want);
  });
});
