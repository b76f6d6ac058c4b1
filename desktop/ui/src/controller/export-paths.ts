// Names and paths of export files. Pure.

export interface ExportTarget {
  /** Key of the editor's name in the export menu. */
  menuName: string;
  /** Key of the editor's short name in notices. */
  shortName: string;
  /** File name offered by the save dialog, from the project's file stem. */
  saveName: (project: string) => string;
  /** File name in the export folder when sent straight to the editor; null when not offered. */
  sendName: ((project: string) => string) | null;
}

export const EXPORT_TARGETS: Record<string, ExportTarget> = {
  premiere: {
    menuName: "exportMenu.premiere",
    shortName: "premiereName",
    saveName: (project) => `${project}_sync.xml`,
    sendName: (project) => `${project}_sync.xml`,
  },
  resolve: {
    menuName: "exportMenu.resolve",
    shortName: "resolveName",
    saveName: (project) => `${project}_sync_DR.fcpxml`,
    sendName: null,
  },
  fcp: {
    menuName: "exportPlain.fcp",
    shortName: "exportPlain.fcpName",
    saveName: (project) => `${project}_sync_FCP.fcpxml`,
    sendName: null,
  },
};

/**
 * What the save dialog is handed: the file name alone, or inside the export
 * folder when one is kept, so the dialog opens there.
 *   ("", a.xml) -> a.xml;  ("/x/", a.xml) -> /x/a.xml
 */
export function saveDialogPath(folder: string, name: string): string {
  return folder ? joinExportPath(folder, name) : name;
}

/**
 * The folders the engine writes beside an export file: corrected recordings
 * in "<file without its extension>_media", recorder pieces in
 * "<file without its last extension>_mic".
 *   /x/day.fcpxml -> /x/day_media, /x/day_mic
 */
export function soundFoldersOf(outPath: string): { media: string; mic: string } {
  const name = fileNameOf(outPath);
  const dot = name.lastIndexOf(".");
  const stem = outPath.slice(0, outPath.length - name.length) + (dot > 0 ? name.slice(0, dot) : name);
  return { media: `${stem}_media`, mic: `${stem}_mic` };
}

/** The folder part of a path (without its last separator); "" for a bare name. */
export function folderOf(path: string): string {
  return path.slice(0, Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"), 0));
}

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

/** The file types the scan takes as video or audio, as the user knows them. */
export const MEDIA_FORMATS = [
  "MOV", "MP4", "MXF", "M4V", "AVI", "MKV", "MTS", "M2TS", "M2T", "R3D", "BRAW", "WEBM", "WMV", "3GP", "3G2",
  "WAV", "AIF", "AIFF", "FLAC", "MP3", "AAC", "M4A", "OGG", "OPUS", "WMA",
] as const;
