// Name patterns of the inventory: extensions, hidden names, proxies, copies.
#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "engine/media/folder-ingest.h"

namespace corvanite::folder_ingest {
namespace {

// Folds ASCII letters only; bytes of multi-byte UTF-8 text stay as they are, so non-Latin names
// compare unchanged.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Compares the lower-cased end of the path with each extension, so "Clip.MOV" matches ".mov". The
// extensions must be given in lower case and with their dot, since only the path is folded.
bool endsWithAny(const std::string& relativePath, std::initializer_list<std::string_view> extensions) {
  const std::string p = lower(relativePath);
  return std::any_of(extensions.begin(), extensions.end(), [&](std::string_view ext) {
    return p.size() >= ext.size() && std::string_view(p).substr(p.size() - ext.size()) == ext;
  });
}

// The views point into `path`, so the text behind it must outlive the result. Empty segments are
// kept: "a//b" gives "a", "", "b", and an empty path gives one empty segment.
std::vector<std::string_view> segments(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  // The bound is inclusive so that a path ending in "/" still yields its last, empty segment.
  while (start <= path.size()) {
    const std::size_t slash = path.find('/', start);
    const std::size_t end = slash == std::string_view::npos ? path.size() : slash;
    out.push_back(path.substr(start, end - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return out;
}

// Whether `word` occurs in `text` with a boundary on each side (start/end or
// one of `separators`).
bool containsBoundedWord(std::string_view text, std::string_view word, std::string_view separators) {
  // A hit without boundaries does not end the search. In "myproxy_proxy" the first "proxy" follows
  // a "y" and is passed over, the second follows "_" and ends the text, so it counts.
  for (std::size_t pos = text.find(word); pos != std::string_view::npos; pos = text.find(word, pos + 1)) {
    const bool before = pos == 0 || separators.find(text[pos - 1]) != std::string_view::npos;
    const std::size_t end = pos + word.size();
    const bool after = end == text.size() || separators.find(text[end]) != std::string_view::npos;
    if (before && after) return true;
  }
  return false;
}

constexpr std::array<std::string_view, 6> kProxyWords{"proxy", "proxies", "lowres", "low-res", "preview", "transcode"};

std::string_view fileNameOf(std::string_view relativePath) {
  const std::size_t slash = relativePath.rfind('/');
  return slash == std::string_view::npos ? relativePath : relativePath.substr(slash + 1);
}

}  // namespace

// The listed names and trash folders hide a file at any depth, because each segment is tested.
bool isHiddenSystemPath(const std::string& relativePath) {
  static constexpr std::array<std::string_view, 10> kNames{
      ".ds_store",  "thumbs.db", "desktop.ini",     "__macosx",   "$recycle.bin", "system volume information",
      ".trashes",   ".spotlight-v100", ".fseventsd", "lost+found"};
  const auto segs = segments(relativePath);
  for (std::string_view seg : segs) {
    const std::string l = lower(seg);
    if (std::find(kNames.begin(), kNames.end(), l) != kNames.end()) return true;
    // Per-user trash folders of Linux desktops (".Trash-1000").
    if (l.rfind(".trash-", 0) == 0) return true;
  }
  // The "._" prefix is tested on the last segment only, so a folder with such a name does not hide
  // the files under it.
  return !segs.empty() && segs.back().substr(0, 2) == "._";
}

bool hasMediaExtension(const std::string& p) {
  return endsWithAny(p, {".3g2", ".3gp", ".aac", ".aif", ".aiff", ".avi", ".braw", ".flac", ".m2t",
                         ".m2ts", ".m4a", ".m4v", ".mkv", ".mov", ".mp3", ".mp4", ".mts", ".mxf",
                         ".ogg", ".opus", ".r3d", ".wav", ".webm", ".wma", ".wmv"});
}

bool hasSideFileExtension(const std::string& p) {
  return endsWithAny(p, {".ale", ".aaf", ".csv", ".cue", ".edl", ".json", ".lrv", ".md5", ".nfo", ".srt",
                         ".thm", ".txt", ".xmp", ".xml"});
}

bool hasProjectExtension(const std::string& p) { return endsWithAny(p, {".aep", ".aepx", ".prproj"}); }

bool hasImageExtension(const std::string& p) {
  return endsWithAny(p, {".avif", ".bmp", ".gif", ".heic", ".heif", ".jpeg", ".jpg", ".png", ".psd", ".tif",
                         ".tiff", ".webp"});
}

// The word must stand alone between separators: "A001_proxy.mov" is a proxy name, "A001proxy.mov"
// is not.
bool isProxyName(const std::string& fileName) {
  const std::string l = lower(fileName);
  return std::any_of(kProxyWords.begin(), kProxyWords.end(),
                     [&](std::string_view w) { return containsBoundedWord(l, w, "._ -"); });
}

// Here the whole segment must match; a folder called "proxy old" is not taken as a proxy folder.
bool isProxyFolder(const std::string& segment) {
  const std::string l = lower(segment);
  return l == "proxy" || l == "proxies" || l == "proxy media";
}

// Looks at the whole path, with "/" as a separator too, so a file inside a folder "Backup" counts
// as a copy whatever its own name is.
bool isCopyPath(const std::string& relativePath) {
  static constexpr std::array<std::string_view, 8> kWords{"backup", "backups", "copy", "copies", "dup",
                                                          "duplicate", "גיבוי", "עותק"};
  const std::string l = lower(relativePath);
  return std::any_of(kWords.begin(), kWords.end(),
                     [&](std::string_view w) { return containsBoundedWord(l, w, "/._ -"); });
}

// Reduces a name to a key under which a proxy and its original can meet: "A001_Proxy.mov" and
// "a001.mp4" both give "a001". A name made only of removed words, such as "proxy.mov", gives an
// empty key, which callers must expect.
std::string proxyStem(const std::string& fileName) {
  std::string name(fileNameOf(fileName));
  const std::size_t dot = name.rfind('.');
  // A dot in first place is not an extension; cutting there would leave nothing of the name.
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  std::string l = lower(name);
  // Longer words first so "proxies" is not cut as "proxy" + "ies".
  static constexpr std::array<std::string_view, 8> kRemoved{"proxies", "proxy", "low-res", "lowres",
                                                            "preview", "transcode", "duplicate", "copy"};
  std::string out;
  for (std::size_t i = 0; i < l.size();) {
    bool removed = false;
    // Words are cut wherever they occur, without the boundary test of `isProxyName`, so
    // "clipproxy" becomes "clip".
    for (std::string_view w : kRemoved) {
      if (std::string_view(l).substr(i, w.size()) == w) {
        i += w.size();
        if (i < l.size() && std::string_view("._ -").find(l[i]) != std::string_view::npos) ++i;
        removed = true;
        break;
      }
    }
    if (!removed) out.push_back(l[i++]);
  }
  // Separators go last because "low-res" can only be recognized while its hyphen is still there.
  std::erase_if(out, [](char c) { return c == '.' || c == '_' || c == ' ' || c == '-'; });
  return out;
}

}  // namespace corvanite::folder_ingest
