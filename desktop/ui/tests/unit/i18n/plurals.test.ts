// Counts that meet a noun, in all 13 languages: the window's counted texts
// read right for one, a few and many, by each language's plural rules.
import { afterAll, describe, expect, test } from "vitest";
import { applyLanguage, t, type LanguageCode } from "../../../src/i18n";
import { nounFor } from "../../../src/app/side-panel";

const say = (key: string, values: Record<string, unknown>) => t(key, values).replace(/[\u2068\u2069]/g, "");

afterAll(() => applyLanguage("en"));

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
    expect(say("readySummary", { cams: 1, recs: 0 })).toBe(oneCamera);
    expect(say("tcOn", { devices: 3 })).toBe(tcThree);
    expect([1, 3, 5, 21].map((n) => nounFor(n, "files", "filesWord"))).toEqual([one, three, five, twentyOne]);
  });
});
