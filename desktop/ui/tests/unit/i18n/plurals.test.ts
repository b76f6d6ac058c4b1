// Counts that meet a noun, in all 13 languages: the window's counted texts
// read right for one, a few and many, by each language's plural rules.
import { afterAll, describe, expect, test } from "vitest";
import { applyLanguage, t, type LanguageCode } from "../../../src/i18n";
import { nounFor } from "../../../src/app/side-panel";
import { sayAll } from "../../../src/i18n/said";

const say = (key: string, values?: Record<string, unknown>) => t(key, values).replace(/[\u2068\u2069]/g, "");

afterAll(() => applyLanguage("en"));

// [the label beside 1, 3, 5 and 21 files synced], a sync of 1 and of 5 files with 2 not synced
const SYNCED: Record<LanguageCode, { label: string[]; one: string; five: string }> = {
  en: { label: ["file synced", "files synced", "files synced", "files synced"], one: "1 file synced · 2 not · 4 s", five: "5 files synced · 2 not · 4 s" },
  de: { label: ["Datei synchronisiert", "Dateien synchronisiert", "Dateien synchronisiert", "Dateien synchronisiert"], one: "1 Datei synchronisiert · 2 nicht · 4 s", five: "5 Dateien synchronisiert · 2 nicht · 4 s" },
  es: { label: ["archivo sincronizado", "archivos sincronizados", "archivos sincronizados", "archivos sincronizados"], one: "1 archivo sincronizado · 2 no · 4 s", five: "5 archivos sincronizados · 2 no · 4 s" },
  fr: { label: ["fichier synchronisé", "fichiers synchronisés", "fichiers synchronisés", "fichiers synchronisés"], one: "1 fichier synchronisé · 2 non · 4 s", five: "5 fichiers synchronisés · 2 non · 4 s" },
  it: { label: ["file sincronizzato", "file sincronizzati", "file sincronizzati", "file sincronizzati"], one: "1 file sincronizzato · 2 no · 4 s", five: "5 file sincronizzati · 2 no · 4 s" },
  pt: { label: ["arquivo sincronizado", "arquivos sincronizados", "arquivos sincronizados", "arquivos sincronizados"], one: "1 arquivo sincronizado · 2 não · 4 s", five: "5 arquivos sincronizados · 2 não · 4 s" },
  tr: { label: Array(4).fill("dosya senkronize edildi"), one: "1 dosya senkronize edildi · 2 edilmedi · 4 s", five: "5 dosya senkronize edildi · 2 edilmedi · 4 s" },
  ja: { label: Array(4).fill("同期済みファイル"), one: "1 ファイルを同期 · 2 件は未同期 · 4 s", five: "5 ファイルを同期 · 2 件は未同期 · 4 s" },
  ko: { label: Array(4).fill("파일 동기화됨"), one: "파일 1개 동기화됨 · 2개 안 됨 · 4 s", five: "파일 5개 동기화됨 · 2개 안 됨 · 4 s" },
  he: { label: ["קובץ סונכרן", "קבצים סונכרנו", "קבצים סונכרנו", "קבצים סונכרנו"], one: "קובץ אחד סונכרן · 2 לא · 4 s", five: "5 קבצים סונכרנו · 2 לא · 4 s" },
  ar: { label: ["ملف تمت مزامنته", "ملفات تمت مزامنتها", "ملفات تمت مزامنتها", "ملفًا تمت مزامنته"], one: "تمت مزامنة ملف واحد · 2 لم تتم · 4 s", five: "تمت مزامنة 5 ملفات · 2 لم تتم · 4 s" },
  ru: { label: ["файл синхронизирован", "файла синхронизировано", "файлов синхронизировано", "файл синхронизирован"], one: "Синхронизирован 1 файл · без синхронизации: 2 · 4 s", five: "Синхронизировано 5 файлов · без синхронизации: 2 · 4 s" },
  uk: { label: ["файл синхронізовано", "файли синхронізовано", "файлів синхронізовано", "файл синхронізовано"], one: "Синхронізовано 1 файл · без синхронізації: 2 · 4 s", five: "Синхронізовано 5 файлів · без синхронізації: 2 · 4 s" },
};

describe("counted texts in every language", () => {
  // [language, 1 camera and 0 audio, timecode on 3 devices, the word beside a figure of 1, 3, 5 and 21 files]
  const rows: [LanguageCode, string, string, string, string, string, string][] = [
    ["en", "1 camera · 0 audio", "timecode on 3 devices", "file", "files", "files", "files"],
    ["de", "1 Kamera · 0 Audio", "Timecode auf 3 Geräten", "Datei", "Dateien", "Dateien", "Dateien"],
    ["es", "1 cámara · 0 de audio", "código de tiempo en 3 dispositivos", "archivo", "archivos", "archivos", "archivos"],
    ["fr", "1 caméra · 0 audio", "timecode sur 3 appareils", "fichier", "fichiers", "fichiers", "fichiers"],
    ["it", "1 camera · 0 audio", "timecode su 3 dispositivi", "file", "file", "file", "file"],
    ["pt", "1 câmera · 0 de áudio", "timecode em 3 dispositivos", "arquivo", "arquivos", "arquivos", "arquivos"],
    ["tr", "1 kamera · 0 ses", "3 cihazda zaman kodu", "dosya", "dosya", "dosya", "dosya"],
    ["ja", "カメラ 1 台 · オーディオ 0 台", "3 台の機器にタイムコード", "ファイル", "ファイル", "ファイル", "ファイル"],
    ["ko", "카메라 1대 · 오디오 0대", "장치 3대에 타임코드", "파일", "파일", "파일", "파일"],
    ["he", "מצלמה אחת · 0 אודיו", "טיים־קוד ב־3 מכשירים", "קובץ אחד", "קבצים", "קבצים", "קבצים"],
    ["ar", "كاميرات: 1 · صوت: 0", "تايم كود على 3 من الأجهزة", "ملف واحد", "ملفات", "ملفات", "ملفًا"],
    ["ru", "Камер: 1 · аудио: 0", "устройств с таймкодом: 3", "файл", "файла", "файлов", "файл"],
    ["uk", "Камер: 1 · аудіо: 0", "пристроїв із таймкодом: 3", "файл", "файли", "файлів", "файл"],
  ];

  test.each(rows)("%s", (lang, oneCamera, tcThree, one, three, five, twentyOne) => {
    applyLanguage(lang);
    const synced = SYNCED[lang];
    // The label under the synced figure, and the toast a sync ends with.
    expect([1, 3, 5, 21].map((n) => nounFor(n, "filesSynced"))).toEqual(synced.label);
    expect(sayAll(say, [{ key: "syncDone", values: { locked: 1, tail: 2, time: "4 s" } }])).toBe(synced.one);
    expect(sayAll(say, [{ key: "syncDone", values: { locked: 5, tail: 2, time: "4 s" } }])).toBe(synced.five);
    expect(say("readySummary", { cams: 1, recs: 0 })).toBe(oneCamera);
    expect(say("tcOn", { devices: 3 })).toBe(tcThree);
    expect([1, 3, 5, 21].map((n) => nounFor(n, "files", "filesWord"))).toEqual([one, three, five, twentyOne]);
  });
});
