// Scrubs a failure's detail so that no path, file name or folder name, and no
// word that could name a person or a place, leaves the computer.
//
// First paths and quoted names become "[path]" and "[name]", clip file names
// (C0001.MP4, ZOOM0002_TR1.WAV) "[name]", other file names "[file .ext]";
// then every remaining word that is not a code, a number, an error type, a
// source location or a plain technical word becomes "▒", so the shape of the
// message survives without its words. Pure; never fails.

const MEDIA_EXTENSIONS = [
  "mov", "mp4", "m4v", "mxf", "avi", "mkv", "mts", "m2ts", "r3d", "braw", "crm",
  "wav", "aif", "aiff", "mp3", "m4a", "aac", "flac", "ogg", "caf",
  "jpg", "jpeg", "png", "heic", "dng",
];
/** The program files of the engine and of the shell. */
const PROGRAM_EXTENSIONS = ["cpp", "h", "hpp", "cc", "ts", "tsx", "js", "mjs"];
const KNOWN_EXTENSIONS = [...MEDIA_EXTENSIONS, "xml", "fcpxml", "json", ...PROGRAM_EXTENSIONS];

export const KEPT_WORDS: ReadonlySet<string> = new Set([
  "a", "an", "and", "are", "as", "at", "be", "been", "but", "by", "can", "cannot", "could", "did", "do", "does", "error", "errors", "exit", "failed", "failure", "file", "for", "from", "has", "have", "in", "into", "is", "it", "its", "last", "line", "may", "missing", "must", "no", "not", "null", "of", "on", "or", "out", "process", "read", "reading", "received", "returned", "signal", "status", "stderr", "stdout", "still", "than", "that", "the", "this", "timed", "timeout", "to", "token", "too", "undefined", "unexpected", "unknown", "unable", "was", "were", "when", "while", "will", "with", "write", "writing", "code", "command", "crash", "crashed", "engine", "ffmpeg", "ffprobe", "node", "json", "parse", "property", "properties", "path", "invalid", "permission", "denied", "exceeded", "memory", "limit", "disk", "full", "space", "decode", "decoding", "encode", "encoding", "audio", "video", "media", "clip", "clips", "stream", "streams", "format", "codec", "frame", "frames", "rate", "sync", "export", "import", "scan", "premiere", "resolve", "fcp", "xml", "fcpxml", "timeline", "sequence", "device", "devices", "find", "found", "open", "opened", "close", "closed", "end", "input", "bad", "request", "response", "network", "offline", "online", "connection", "key", "machine", "version", "app", "corvanite", "defined", "require", "after", "before", "camera", "cameras", "shared", "common", "peak", "position", "byte", "bytes", "offset", "length", "ratio", "match", "matched", "matching", "group", "groups", "source", "sources", "lane", "track", "tracks", "recorder", "recorders", "mic", "overlap", "overlapping", "ms", "s", "hz", "fps", 
]);

export const BLOT = "\u2592";

/** Longest first, so "aiff" is tried before "aif". */
function alternation(list: string[]): string {
  return [...list].sort((a, b) => b.length - a.length).join("|");
}

/** The same alternation matching any letter case, for patterns that must keep case elsewhere. */
function anyCase(list: string[]): string {
  return alternation(list.map((word) => [...word].map((c) => (/[a-z]/.test(c) ? `[${c}${c.toUpperCase()}]` : c)).join("")));
}

const TO_LINE_END = String.raw`[^"'\r\n]*`;
const HOME_FOLDERS = "Users|Volumes|private|var|tmp|home|Applications|Library|mnt|opt|media|Network|srv|data|run";
const BANNED = String.raw`\s"'/\\:()\[\]`;
const CODE_WORD = "[A-Z][A-Z0-9]*_[A-Z0-9_]*";

const PATH_RULES: [RegExp, string][] = [
  [new RegExp(`file://${TO_LINE_END}`, "gi"), "[path]"],
  [new RegExp(`(?:~|/(?:${HOME_FOLDERS}))/${TO_LINE_END}`, "gi"), "[path]"],
  [new RegExp(String.raw`\b[A-Za-z]:[\\/]` + TO_LINE_END, "g"), "[path]"],
  [new RegExp(String.raw`\\\\` + TO_LINE_END, "g"), "[path]"],
  [new RegExp(String.raw`(?<![A-Za-z0-9_:.])(?:\.\.?/|/)` + TO_LINE_END, "g"), "[path]"],
];

const CLIP_NAME = new RegExp(
  String.raw`(?<![\p{L}\p{N}_.])[A-Za-z0-9_]+\.(?:${alternation(MEDIA_EXTENSIONS)})(?![\p{L}\p{N}_])`,
  "giu",
);

const CLIP_WORD = new RegExp(`^[A-Za-z0-9_]+\\.(?:${alternation(MEDIA_EXTENSIONS)})$`, "i");

const FIRST_WORD = `(?:(?!${CODE_WORD} )[\\p{Lu}0-9][^${BANNED}]*|[^\\x00-\\x7f\\s]+)`;
const FILE_NAME = new RegExp(
  `(^|[\\s"'(\\[:,])((?:${FIRST_WORD} ){0,6}[^${BANNED}]*\\.(${anyCase(KNOWN_EXTENSIONS)}))(?![\\p{L}\\p{N}_])`,
  "gu",
);

function quotedNames(text: string): string {
  const risky = /[\\/\\\\]|[^\x00-\x7f]/;
  let out = text.replace(/"([^"\r\n]*)"/g, (all, inner: string) => (risky.test(inner) ? '"[name]"' : all));
  out = out.replace(/'([^'\r\n]*)'/g, (all, inner: string) => (risky.test(inner) ? "'[name]'" : all));
  out = out.replace(/"([^"\r\n]*[ \t][^"\r\n]*)"/g, '"[name]"');
  out = out.replace(/(^|[\s(\[:=,])'([^'\r\n]*[ \t][^'\r\n]*)'(?=$|[\s)\].,:;])/g, "$1'[name]'");
  return out;
}

/** Paths, quoted names, clip names and file names become placeholders. */
export function scrubNames(text: string): string {
  let out = text;
  for (const [rule, placeholder] of PATH_RULES) out = out.replace(rule, placeholder);
  out = quotedNames(out);
  // A camera or recorder file name is a "[name]" wherever it stands; other
  // file names keep their extension.
  out = out.replace(FILE_NAME, (_all, before: string, name: string, ext: string) => {
    const words = name.split(" ");
    const clip = (word: string) => CLIP_WORD.test(word.replace(/[,;]$/, ""));
    // One clip name, or a list of them ("C0001.MP4, C0002.MP4"): each becomes a name.
    const listOfClips = clip(words[words.length - 1]) && (words.length === 1 || words.slice(0, -1).some(clip));
    return listOfClips ? before + name.replace(CLIP_NAME, "[name]") : `${before}[file .${ext.toLowerCase()}]`;
  });
  out = out.replace(CLIP_NAME, "[name]");
  return out;
}

const PLACEHOLDER = new RegExp(`(\\[path\\]|\\[name\\]|\\[file \\.(?:${alternation(KNOWN_EXTENSIONS)})\\])`, "gi");
const SEPARATORS = /([\s"'\u201c\u201d\u2018\u2019,;(){}\[\]<>=|]+)/;
const CORE = /^[^\p{L}\p{N}_]*(.*?)[^\p{L}\p{N}_]*$/su;
const UPPER_CODE = /^[A-Z][A-Z0-9]*_[A-Z0-9_]+$/;
const NUMBER = /^[+-]?\d+(?:[.:,]\d+)*(?:ms|s|%|fps|hz|khz|mb|kb|gb|b)?$/i;
const ERROR_TYPE = /^\p{L}*(?:Error|Exception)$/u;
const SOURCE_LOCATION = new RegExp(`^[\\p{L}\\p{N}_-]+\\.(?:${alternation(PROGRAM_EXTENSIONS)})(?::\\d+(?::\\d+)?)?$`, "u");

function keeps(core: string): boolean {
  return (
    core === "" ||
    UPPER_CODE.test(core) ||
    NUMBER.test(core) ||
    ERROR_TYPE.test(core) ||
    SOURCE_LOCATION.test(core) ||
    KEPT_WORDS.has(core.toLowerCase())
  );
}

/** Every word outside the technical vocabulary becomes the blot. */
export function blotWords(text: string): string {
  return text
    .split(PLACEHOLDER)
    .map((piece, i) => {
      if (i % 2 === 1) return piece;
      return piece
        .split(SEPARATORS)
        .map((token, j) => {
          if (j % 2 === 1 || token === "") return token;
          const core = CORE.exec(token)?.[1] ?? "";
          return keeps(core) ? token : token.replace(core, BLOT);
        })
        .join("");
    })
    .join("");
}

export function scrubDetail(text: string): string {
  return blotWords(scrubNames(text));
}
