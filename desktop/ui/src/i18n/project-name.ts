// The project's name in the window's language. The engine names a scan of
// several folders with their count and the Hebrew word for folders
// ("5 תיקיות") whatever the window's language; the window says that name in
// its own words wherever it shows or writes it (the top bar, the sequence
// and the export file names). Pure: the words come from the caller.
//   "5 תיקיות", 5 folders -> folders(5) ("5 folders")
//   "Day 2", 1 folder      -> "Day 2"

export interface NamedProject {
  rootName?: string;
  folderCount?: number;
  roots?: string[];
}

/** The engine's own name for a scan of n folders. */
export function engineFoldersName(n: number): string {
  return `${n} תיקיות`;
}

/** The inventory's folder count, else its roots. */
export function projectFolderCount(project: NamedProject | null | undefined): number {
  if (!project) return 0;
  return typeof project.folderCount === "number" ? project.folderCount : project.roots?.length ?? 0;
}

/** The project's name, or "" when it has none; the engine's name for several
 *  folders becomes `folders(n)`. */
export function localProjectName(project: NamedProject | null | undefined, folders: (n: number) => string): string {
  const name = project?.rootName || "";
  const n = projectFolderCount(project);
  return n > 1 && name === engineFoldersName(n) ? folders(n) : name;
}
