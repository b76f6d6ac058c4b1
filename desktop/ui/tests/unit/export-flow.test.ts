import { describe, expect, it } from "vitest";
import { createEngineBridge } from "../../src/bridge/engine-bridge";
import { fileNameOf, folderOf, joinExportPath, projectFileStem, saveDialogPath, soundFoldersOf } from "../../src/controller/export-paths";
import { byteSizeText } from "../../src/i18n/format";
import { localProjectName } from "../../src/i18n/project-name";
import { createSessionController } from "../../src/controller/session-controller";
import { createFakeHost, type FakeHostConfig, type FakeRun } from "../../src/platform/fake-host";
import { platformOver } from "../../src/platform/platform";
import type { SafeStorage } from "../../src/platform/safe-storage";
import { createSettingsStore } from "../../src/settings/settings-store";
import type { ToastRecord } from "../../src/store/session-state";
import { createSessionStore } from "../../src/store/store";
import { capture, finalOf } from "../support/captures";
import { eventually } from "../support/eventually";
import { applyLanguage, t as realT } from "../../src/i18n";
import { textTables, type LanguageCode } from "../../src/i18n/languages";
import { keyPaths, textAt } from "../../src/i18n/table";

/** The words of a text between its placeholders and plural blocks, with the
 *  words of each plural form, trimmed of punctuation at their ends. */
const wordsOf = (text: string): string[] =>
  text
    .replace(/\{[\p{L}\p{N}_]+,\s*plural,/gu, "|")
    .split(/[{}|#]|\b(?:zero|one|two|few|many|other)\s*(?=\{)/u)
    .map((w) => w.replace(/^[\s.,:;·—()\-]+|[\s.,:;·—()\-]+$/g, ""))
    .filter((w) => [...w].length >= 4);

/** The words of the other languages' catalogues, English does not share, in
 *  what an export is given to write (the user's project name and the clip ids left out). */
function foreignIn(options: Record<string, unknown>, projectName = ""): string[] {
  const english = new Set(keyPaths(textTables.en).flatMap((key) => wordsOf(textAt(textTables.en, key)!)));
  const { removedClipIds: _ids, ...rest } = options;
  const written = JSON.stringify(rest).replaceAll(projectName, "");
  const foreign: string[] = [];
  for (const [code, table] of Object.entries(textTables) as [LanguageCode, object][]) {
    if (code === "en") continue;
    for (const key of keyPaths(table)) {
      for (const words of wordsOf(textAt(table, key)!)) {
        if (!english.has(words) && written.includes(words)) foreign.push(`${code} ${key}: ${words}`);
      }
    }
  }
  return foreign;
}

const t = (key: string, values?: Record<string, unknown>) => (values ? `${key}${JSON.stringify(values)}` : key);

describe("export paths", () => {
  it.each([
    ["C:\\Exports\\", "a.xml", "C:\\Exports\\a.xml"],
    ["C:\\Exports", "a.xml", "C:\\Exports\\a.xml"],
    ["/home/me/exports/", "a.xml", "/home/me/exports/a.xml"],
    ["/home/me/exports//", "a.xml", "/home/me/exports/a.xml"],
    ["C:/mixed\\folder\\", "a.xml", "C:/mixed\\folder/a.xml"],
  ])("%s + %s", (folder, name, want) => {
    expect(joinExportPath(folder, name)).toBe(want);
  });

  it("a project name with a colon and a slash gives underscores", () => {
    expect(projectFileStem("Day 2: A/B cams")).toBe("Day 2_ A_B cams");
    expect(projectFileStem("")).toBe("Corvanite");
    expect(projectFileStem('a\\b*c?d"e<f>g|h')).toBe("a_b_c_d_e_f_g_h");
  });

  it("the file name is the part after the last slash or backslash", () => {
    expect(fileNameOf("C:\\x\\y/z.xml")).toBe("z.xml");
    expect(fileNameOf("plain.xml")).toBe("plain.xml");
    expect(folderOf("C:\\x\\y/z.xml")).toBe("C:\\x\\y");
    expect(folderOf("plain.xml")).toBe("");
  });

  it("the save dialog opens in the kept folder; the sound folders sit beside the file", () => {
    expect(saveDialogPath("", "a.xml")).toBe("a.xml");
    expect(saveDialogPath("/x/", "a.xml")).toBe("/x/a.xml");
    expect(soundFoldersOf("/x/day.sync.fcpxml")).toEqual({ media: "/x/day.sync_media", mic: "/x/day.sync_mic" });
    expect(soundFoldersOf("/x/day")).toEqual({ media: "/x/day_media", mic: "/x/day_mic" });
  });

  it.each([
    [94_300_000, "en", "94 MB"],
    [1_250_000_000, "en", "1.3 GB"],
    [800, "en", "0.8 kB"],
    [0, "en", "0.1 kB"],
    [2_500_000, "de", "2,5 MB"],
  ])("%d bytes in %s: %s", (bytes, lang, want) => {
    expect(byteSizeText(bytes, lang)).toBe(want);
  });
});

function exportWith(changes: Record<string, unknown>): FakeRun {
  const { lines } = capture("export");
  return { lines: [...lines.slice(0, -1), JSON.stringify({ ...finalOf("export"), ...changes })] };
}

async function synced(config: Partial<FakeHostConfig>, stored: Record<string, string> = {}, lookup = t) {
  const host = createFakeHost({
    ...config,
    runs: { scan: [capture("scan")], sync: [capture("sync")], waveform: [capture("waveform")], export: [capture("export")], ...config.runs },
  });
  const platform = platformOver(host);
  const store = createSessionStore();
  const storage: SafeStorage = { get: (k) => stored[k], set: (k, v) => void (stored[k] = v) };
  const settings = createSettingsStore({ storage, currentLanguage: () => "en", applyLanguage: () => {} });
  const reports: { context: string; detail: string }[] = [];
  const controller = createSessionController({
    store,
    bridge: createEngineBridge({ platform: () => platform }),
    settings,
    t: lookup,
    texts: () => ({}),
    sendReport: async (context, detail) => {
      reports.push({ context, detail });
      return "copied";
    },
    schedule: () => {},
    listJoin: (items) => items.join(" + "),
    rtl: () => false,
  });
  await controller.importPaths(["/media/sample-shoot"]);
  await controller.sync();
  // Every toast raised from here on, including those a later one pushed out.
  const raised: ToastRecord[] = [];
  const known = new Set(store.getState().toasts.map((x) => x.id));
  store.subscribe((st) => {
    for (const x of st.toasts) if (!known.has(x.id)) known.add(x.id) && raised.push(x);
  });
  const exports = () =>
    host.calls.filter((c) => c.name === "run_engine" && c.args.command === "export").map((c) => JSON.parse(String(c.args.job)));
  const newToasts = () => raised;
  return { host, store, settings, controller, stored, exports, newToasts, reports };
}

const send = { matchingTimecode: false, includeUnmatched: true, mode: "send" as const };
const save = { ...send, mode: "save" as const };

describe("export flow", () => {
  it("a project of several folders names its sequence and file in the window's language, not the engine's", async () => {
    const s = await synced({ answers: { editor_running: false, send_to_editor: null } }, { "corvanite.exportDir": "/x/" });
    Object.assign(s.store.getState().inventory!, { rootName: "3 תיקיות", folderCount: 3 });
    await s.controller.exportTo("premiere", send);
    const [job] = s.exports();
    const name = t("folders", { n: 3 });
    expect(job.outPath).toBe(`/x/${projectFileStem(name)}_sync.xml`);
    expect(job.options.sequenceName).toBe(`${name} · synced`);
    expect(JSON.stringify(job)).not.toContain("תיקיות");
  });

  // The three exports of an English window carry the texts the window passes
  // (the engine writes them in as they are, its own words being English): none
  // may hold words of the other twelve catalogues that English does not share.
  it.each(["premiere", "resolve", "fcp"])("an English %s export holds no words of the other languages", async (target) => {
    applyLanguage("en");
    const s = await synced(
      { answers: { editor_running: false, "plugin:dialog|save": `/o/shoot.${target}`, "plugin:dialog|message": true, "plugin:opener|reveal_item_in_dir": null } },
      {},
      realT,
    );
    await s.controller.exportTo(target, { ...save, includeUnmatched: true });
    const [job] = s.exports();
    expect(job.options.texts.reasons.NO_COMMON_AUDIO).toBe(textTables.en.status.reason.NO_COMMON_AUDIO);
    expect(foreignIn(job.options, s.store.getState().inventory!.rootName)).toEqual([]);
    // The same export from a German window is caught.
    applyLanguage("de");
    await s.controller.exportTo(target, { ...save, includeUnmatched: true });
    applyLanguage("en");
    expect(foreignIn(s.exports()[1].options, s.store.getState().inventory!.rootName)).toContain(
      `de status.reason.NO_AUDIO: ${textTables.de.status.reason.NO_AUDIO}`,
    );
  });

  it("an export built in English after a Hebrew session writes no Hebrew, its unsynced words included", async () => {
    applyLanguage("he");
    const s = await synced({ answers: { editor_running: false, send_to_editor: null } }, { "corvanite.exportDir": "/x/" }, realT);
    Object.assign(s.store.getState().inventory!, { rootName: "4 תיקיות", folderCount: 4 });
    applyLanguage("en");
    await s.controller.exportTo("premiere", { ...send, includeUnmatched: true });
    const [job] = s.exports();
    expect(job.options.texts).toMatchObject({ notSynced: "Not synced", noMatch: "no match" });
    expect(job.options.texts.reasons.NO_COMMON_AUDIO).toBe(realT("status.reason.NO_COMMON_AUDIO"));
    expect(JSON.stringify(job)).not.toMatch(/[\u0590-\u05ff]/);
    applyLanguage("he");
    await s.controller.exportTo("premiere", { ...send, includeUnmatched: true });
    expect(s.exports()[1].options.texts.notSynced).toMatch(/[\u0590-\u05ff]/);
    applyLanguage("en");
  });

  it.each([
    { target: "premiere", verified: { total: 12, ok: 12, missing: [] } },
    { target: "fcp", verified: { total: 24, ok: 24, missing: [] } },
    { target: "fcp", verified: { total: 24, ok: 22, missing: ["a", "b"] } },
  ])("$target, $verified.ok of $verified.total references: the saved message counts the project's files, as every target does", async ({ target, verified }) => {
    const s = await synced({ runs: { export: [exportWith({ target, verified })] }, answers: { "plugin:dialog|save": "/x/day.out", "plugin:dialog|message": true } });
    await s.controller.exportTo(target, save);
    const lost = verified.total - verified.ok;
    const said = s.newToasts().map((x) => x.text);
    expect(said.find((text) => text.startsWith("exported{"))).toContain(`"ok":${12 - lost},"total":12`);
    if (lost > 0) expect(said.find((text) => text.startsWith("exportedMissing"))).toBe(`exportedMissing{"ok":${12 - lost},"total":12,"missing":${lost}}`);
  });

  it("first send asks for the export folder, keeps it, writes there and hands the file to the editor", async () => {
    const s = await synced({ answers: { "plugin:dialog|open": "C:\\Exports\\", editor_running: false, send_to_editor: null } });
    await s.controller.exportTo("premiere", send);
    expect(s.stored["corvanite.exportDir"]).toBe("C:\\Exports\\");
    const [job] = s.exports();
    // The sample shoot's four folders, said in the window's words.
    const name = localProjectName(s.store.getState().inventory, (n) => t("folders", { n }));
    expect(job).toMatchObject({ target: "premiere", outPath: `C:\\Exports\\${projectFileStem(name)}_sync.xml` });
    expect(job.options).toMatchObject({ matchingTimecode: false, includeUnmatched: true, removedClipIds: [], sequenceName: `${name} · synced` });
    expect(s.host.calls.find((c) => c.name === "send_to_editor")?.args).toEqual({ target: "premiere", path: job.outPath });
    expect(s.newToasts().map((x) => x.text)).toEqual([
      'exportFolderSaved{"folder":"C:\\\\Exports\\\\"}',
      'sent{"editor":"premiereName","ok":12,"total":12}',
    ]);
    expect(s.store.getState()).toMatchObject({ exportBusy: false });
  });

  it("cancelling the first folder choice runs no job and stores no folder", async () => {
    const s = await synced({ answers: { "plugin:dialog|open": null } });
    await s.controller.exportTo("premiere", send);
    expect(s.exports()).toEqual([]);
    expect(s.stored["corvanite.exportDir"]).toBeUndefined();
  });

  it("with Premiere open, declining the question runs no job", async () => {
    const s = await synced({ answers: { editor_running: true, "plugin:dialog|message": "premiereNotNow" } }, { "corvanite.exportDir": "/x" });
    await s.controller.exportTo("premiere", send);
    expect(s.exports()).toEqual([]);
  });

  it("Premiere not installed: the file stays, with a way to reveal it", async () => {
    const s = await synced(
      { answers: { editor_running: false, send_to_editor: { reject: "PREMIERE_NOT_FOUND" }, "plugin:opener|reveal_item_in_dir": null } },
      { "corvanite.exportDir": "/x" },
    );
    await s.controller.exportTo("premiere", send);
    const toast = s.newToasts().at(-1)!;
    const file = fileNameOf(s.exports()[0].outPath);
    expect(toast).toMatchObject({
      text: `premiereMissing. exportPlain.savedFile{"file":"\u2068${file}\u2069"} exportPlain.inFolder{"folder":"\u2068/x\u2069"}`,
      kind: "error",
      ttl: 15_000,
    });
    toast.action!.run();
    await eventually(() => expect(s.host.calls.at(-1)).toMatchObject({ name: "plugin:opener|reveal_item_in_dir", args: { paths: [s.exports()[0].outPath] } }));
  });

  it("a reveal no file manager answers says where the file is", async () => {
    const s = await synced({ answers: { "plugin:dialog|save": "/o/x.xml", "plugin:opener|reveal_item_in_dir": { reject: "no file manager" } } });
    await s.controller.exportTo("premiere", save);
    s.newToasts().at(-1)!.action!.run();
    await eventually(() => expect(s.newToasts().at(-1)).toMatchObject({ text: 'exportPlain.revealFailed{"folder":"\u2068/o\u2069"}', kind: "warn" }));
  });

  it("the saved toast names the sound folders written beside the file, with their size", async () => {
    const s = await synced(
      { runs: { export: [exportWith({ target: "fcp" })] }, answers: { "plugin:dialog|save": "/o/day.fcpxml", folder_size: [94_300_000, null] } },
      { "corvanite.exportDir": "/kept" },
    );
    await s.controller.exportTo("fcp", save);
    const name = projectFileStem(localProjectName(s.store.getState().inventory, (n) => t("folders", { n })));
    expect(s.host.calls.find((c) => c.name === "plugin:dialog|save")?.args).toEqual({
      options: { title: 'saveDialog{"editor":"exportPlain.fcp"}', defaultPath: `/kept/${name}_sync_FCP.fcpxml` },
    });
    expect(s.host.calls.find((c) => c.name === "folder_size")?.args).toEqual({ paths: ["/o/day_media", "/o/day_mic"] });
    expect(s.exports()[0]).toMatchObject({ target: "fcp", outPath: "/o/day.fcpxml" });
    expect(s.newToasts().at(-1)!.text).toBe(
      'exported{"file":"day.fcpxml","ok":12,"total":12}. exportPlain.inFolder{"folder":"\u2068/o\u2069"} ' +
        'exportPlain.soundBeside{"folders":"exportPlain.soundFolder{\\"folder\\":\\"\u2068day_media\u2069\\",\\"size\\":\\"94 MB\\"}"}',
    );
  });

  it("a Resolve file is saved where the user chose, then the import is explained", async () => {
    const s = await synced({
      runs: { export: [exportWith({ target: "resolve", verified: undefined })] },
      answers: { "plugin:dialog|save": "/home/me/Day_DR.fcpxml", "plugin:dialog|message": "gotIt" },
    });
    await s.controller.exportTo("resolve", save);
    expect(s.host.calls.find((c) => c.name === "plugin:dialog|save")?.args).toEqual({
      options: {
        title: 'saveDialog{"editor":"exportMenu.resolve"}',
        defaultPath: `${projectFileStem(localProjectName(s.store.getState().inventory, (n) => t("folders", { n })))}_sync_DR.fcpxml`,
      },
    });
    expect(s.exports()[0]).toMatchObject({ target: "resolve", outPath: "/home/me/Day_DR.fcpxml" });
    expect(s.newToasts().map((x) => x.text)).toEqual(['resolveHowTo{"file":"Day_DR.fcpxml"}. exportPlain.inFolder{"folder":"\u2068/home/me\u2069"}']);
    expect(s.host.calls.at(-1)).toMatchObject({ name: "plugin:dialog|message", args: { kind: "info" } });
  });

  it("the measures of the export are told in order: missing media, full disk, unchecked, clips off", async () => {
    const bad = ["CamA1", "CamA2", "CamB1", "CamB2", "CamB3"].map((camera) => ({ camera, errMs: 9 }));
    const s = await synced({
      runs: {
        export: [
          exportWith({
            verified: { total: 12, ok: 10, missing: ["/a", "/b"] },
            micSplit: { pieces: 3, failed: [{ camera: "CamA1", code: "DISK_FULL" }] },
            syncCheck: { checked: 0, unchecked: 4, maxErrMs: 9, bad },
          }),
        ],
      },
      answers: { "plugin:dialog|save": "/o/x.xml" },
    });
    await s.controller.exportTo("premiere", save);
    const toasts = s.newToasts();
    expect(toasts.map((x) => [x.text, x.kind])).toEqual([
      ['exportedMissing{"ok":10,"total":12,"missing":2}', "warn"],
      ["syncErr.disk", "error"],
      ["syncCheckNone", "warn"],
      ['syncCheckBad{"n":5,"names":"CamA1, CamA2, CamB1…"}', "error"],
      ['exported{"file":"x.xml","ok":10,"total":12}. exportPlain.inFolder{"folder":"\u2068/o\u2069"}', undefined],
    ]);
    toasts[3].action!.run();
    await eventually(() => expect(s.store.getState().toasts.at(-1)?.text).toBe("reportCopied"));
  });

  it("an engine failure during the export offers a report and clears the busy flag", async () => {
    const s = await synced({ runs: { export: [{ lines: ['{"error":"write failed","code":"ENOSPC"}'] }] }, answers: { "plugin:dialog|save": "/o/x.xml" } });
    const busy: boolean[] = [];
    s.store.subscribe((st) => busy.push(st.exportBusy));
    await s.controller.exportTo("premiere", save);
    expect(busy).toContain(true);
    expect(s.store.getState().exportBusy).toBe(false);
    expect(s.newToasts().at(-1)).toMatchObject({ text: "errExport reportAsk", kind: "error" });
  });

  // The engine's refusals and losses, each with its own text naming the files.
  interface Refusal {
    why: string;
    line: Record<string, unknown>;
    text: string;
    report: boolean;
  }
  const cams = (n: number) => Array.from({ length: n }, (_, i) => `CamA/MVI_000${i + 1}.MOV`);
  const refusals: Refusal[] = [
    {
      why: "a full disk names the cameras whose pieces were lost",
      line: { error: "DISK_FULL: no space", code: "DISK_FULL", files: cams(2) },
      text: 'exportErr.DISK_FULL{"files":"\u2068MVI_0001.MOV\u2069 + \u2068MVI_0002.MOV\u2069"}',
      report: false,
    },
    {
      why: "a lost piece: beyond four names, three and how many more",
      line: { error: "pieces lost", code: "MIC_PIECES_FAILED", files: cams(7) },
      text:
        'exportErr.MIC_PIECES_FAILED{"files":"\u2068MVI_0001.MOV\u2069 + \u2068MVI_0002.MOV\u2069 + ' +
        '\u2068MVI_0003.MOV\u2069 + exportErr.more{\\\"n\\\":4}"} reportAsk',
      report: true,
    },
    {
      why: "media changed since the sync, each name once",
      line: { error: "media changed", code: "MEDIA_CHANGED", files: ["a/X.MOV", "b/X.MOV", "Y.WAV", "", 3] },
      text: 'exportErr.MEDIA_CHANGED{"files":"\u2068X.MOV\u2069 + \u2068Y.WAV\u2069"}',
      report: false,
    },
    {
      why: "the chosen file is media: named from the out path",
      line: { error: "outPath is a file of the inventory: /m/A.MOV", code: "OUT_PATH_IS_MEDIA" },
      text: 'exportErr.OUT_PATH_IS_MEDIA{"files":"\u2068x.xml\u2069"}',
      report: false,
    },
    {
      why: "a code only in the message",
      line: { error: "OUT_FOLDER_HOLDS_MEDIA: /o/x_media holds media" },
      text: 'exportErr.OUT_FOLDER_HOLDS_MEDIA{"files":"\u2068x.xml\u2069"}',
      report: false,
    },
    {
      why: "an unreadable report offers a report of ours",
      line: { error: "report is not an inventory", code: "REPORT_UNREADABLE" },
      text: 'exportErr.REPORT_UNREADABLE{"files":""} reportAsk',
      report: true,
    },
    {
      why: "a result made from another scan asks for a new sync, not a report",
      line: { error: "result /r/sync.json was not made from report /r/scan.json", code: "RESULT_REPORT_MISMATCH" },
      text: 'exportErr.RESULT_REPORT_MISMATCH{"files":""}',
      report: false,
    },
    {
      why: "a full disk without names keeps the plain disk text",
      line: { error: "no space", code: "DISK_FULL" },
      text: "syncErr.disk",
      report: false,
    },
    {
      why: "a lost piece without names falls back to the general text",
      line: { error: "pieces lost", code: "MIC_PIECES_FAILED" },
      text: "errExport reportAsk",
      report: true,
    },
  ];

  it.each(refusals)("$why", async (row) => {
    const s = await synced({ runs: { export: [{ lines: [JSON.stringify(row.line)] }] }, answers: { "plugin:dialog|save": "/o/x.xml" } });
    await s.controller.exportTo("premiere", save);
    const toast = s.newToasts().at(-1)!;
    expect(toast).toMatchObject({ text: row.text, kind: "error", ttl: 15_000 });
    expect(Boolean(toast.action)).toBe(row.report);
    expect(s.store.getState().exportBusy).toBe(false);
  });

  it("a problem report of a refusal carries no file names", async () => {
    const s = await synced({
      runs: { export: [{ lines: ['{"error":"lost","code":"MIC_PIECES_FAILED","files":["Secret/MVI_0001.MOV"]}'] }] },
      answers: { "plugin:dialog|save": "/o/x.xml" },
    });
    await s.controller.exportTo("premiere", save);
    s.newToasts().at(-1)!.action!.run();
    await eventually(() => expect(s.reports).toHaveLength(1));
    expect(s.reports[0].detail).toContain("MIC_PIECES_FAILED");
    expect(s.reports[0].detail).not.toContain("Secret");
  });

  it("a result line the engine did not live up to is a failed export", async () => {
    const s = await synced({
      runs: { export: [{ lines: [JSON.stringify(finalOf("export"))], rejectWith: "ENGINE_CRASHED: exit 3 after its final line {}" }] },
      answers: { "plugin:dialog|save": "/o/x.xml" },
    });
    await s.controller.exportTo("premiere", save);
    expect(s.newToasts().map((x) => x.text)).toEqual(["errExport reportAsk"]);
  });

  it("export progress only grows while the job runs", async () => {
    const s = await synced({ answers: { "plugin:dialog|save": "/o/x.xml" } });
    const seen: number[] = [];
    s.store.subscribe((st) => st.exportBusy && seen.push(st.exportPct));
    await s.controller.exportTo("premiere", save);
    expect(seen.length).toBeGreaterThan(3);
    expect(seen.every((p, i) => i === 0 || p >= seen[i - 1])).toBe(true);
    expect(s.newToasts().at(-1)?.text).toBe('exported{"file":"x.xml","ok":12,"total":12}. exportPlain.inFolder{"folder":"\u2068/o\u2069"}');
  });

  it("nothing happens before a sync", async () => {
    const s = await synced({ answers: { "plugin:dialog|save": "/o/x.xml" } });
    s.store.dispatch({ type: "syncFailed" });
    await s.controller.exportTo("premiere", save);
    expect(s.exports()).toEqual([]);
  });
});
