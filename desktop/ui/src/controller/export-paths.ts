// Names and paths of export files. Pure.

export interface ExportTarget {
  /** Key of the editor's name in the export menu. */
  menuName: string;
  /** Key of the editor's short name in notices. */
  shortName: string;
  /** File name offered by the save dialog. */
  saveName: string;
  /** File name in the export folder when sent straight to the editor; null when not offered. */
  sendName: ((project: string) => string) | null;
}

export const EXPORT_TARGETS: Record<string, ExportTarget> = {
  premiere: {
    menuName: "exportMenu.premiere",
    shortName: "premiereName",
    saveName: "Corvanite_sync.xml",
    sendName: (project) => `${project}_sync.xml`,
  },
  resolve: {
    menuName: "exportMenu.resolve",
    shortName: "resolveName",
    saveName: "Corvanite_sync_DR.fcpxml",
    sendName: null,
  },
};

/** The project's name as a file name: characters no file name may hold become "_". */
export function projectFileStem(rootName: string | null | undefined): string {
  return (rootName || "Corvanite").replace(/[\\/:*?"<>|]/g, "_");
}

/**
 * The export folder joined with a file name: a backslash when the folder holds
 * backslashes and no slash, else a slash; trailing separators dropped.
 *   C:\Exports\ + a.xml -> C:\Exports\a.xml;  /x/ + a.xml -> /x/a.xml
 */
export function joinExportPath(folder: string, name: string): string {
  const separator = folder.includes("\\") && !folder.includes("/") ? "\\" : "/";
  return `${folder.replace(/[\\/]+$/, "")}${separator}${name}`;
}

/** The last part of a path, after the last slash or backslash. */
export function fileNameOf(path: string): string {
  return path.slice(Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\")) + 1);
}
