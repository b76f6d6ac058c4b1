/*
 * Stores solver results on disk and gives them back whole or in part. `topologyHash` names a
 * result by the configuration and the sources' ids, kinds and rates, while the fingerprints stay
 * inside the file. So `load` still finds the stored result after some sources changed: with all
 * fingerprints equal it returns the raw result, otherwise only the links between unchanged
 * sources, as seeds for a new solve. `write` refuses results that `load` would reject, then prunes
 * the folder. `PrecisionStore` is a separate key-to-JSON store in its own folder.
 */
#include "engine/media/solver-cache.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <map>
#include <set>
#include <unistd.h>
#include <utime.h>

#include "engine/base/atomic-file.h"
#include "engine/base/hashing.h"

namespace corvanite::solvercache {
namespace {

namespace fs = std::filesystem;

// UTF-16 code units of UTF-8 text; invalid bytes count as U+FFFD.
std::u16string utf16Units(const std::string& text) {
  // Code points from U+10000 up become a surrogate pair: U+1F600 minus 0x10000 is 0xF600, which
  // gives 0xD83D and 0xDE00.
  std::u16string out;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::uint32_t cp = 0xFFFD;
    std::size_t len = 1;
    if (c < 0x80) {
      cp = c;
    } else if ((c >> 5) == 0x6 && i + 1 < text.size()) {
      cp = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3Fu);
      len = 2;
    } else if ((c >> 4) == 0xE && i + 2 < text.size()) {
      cp = ((c & 0x0Fu) << 12) | ((static_cast<unsigned char>(text[i + 1]) & 0x3Fu) << 6) |
           (static_cast<unsigned char>(text[i + 2]) & 0x3Fu);
      len = 3;
    } else if ((c >> 3) == 0x1E && i + 3 < text.size()) {
      cp = ((c & 0x07u) << 18) | ((static_cast<unsigned char>(text[i + 1]) & 0x3Fu) << 12) |
           ((static_cast<unsigned char>(text[i + 2]) & 0x3Fu) << 6) |
           (static_cast<unsigned char>(text[i + 3]) & 0x3Fu);
      len = 4;
    }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += len;
  }
  return out;
}

// Gives equal values one form before they are hashed. Values JSON cannot carry are dropped from
// objects but become null in arrays, where dropping one would shift the items after it. Non-finite
// floats become null as well.
Json normalised(const Json& value) {
  if (value.is_object()) {
    std::vector<std::pair<std::u16string, std::string>> keys;
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (it.value().is_discarded() || it.value().is_binary()) continue;
      keys.emplace_back(utf16Units(it.key()), it.key());
    }
    // UTF-16 order differs from UTF-8 byte order above U+FFFF: U+1F600 starts with unit 0xD83D and
    // sorts before U+FFFD, though its first byte 0xF0 is above 0xEF.
    std::sort(keys.begin(), keys.end());
    Json out = Json::object();
    for (const auto& [units, key] : keys) out[key] = normalised(value.at(key));
    return out;
  }
  if (value.is_array()) {
    Json out = Json::array();
    for (const auto& item : value) out.push_back(item.is_discarded() || item.is_binary() ? Json() : normalised(item));
    return out;
  }
  if (value.is_number_float() && !std::isfinite(value.get<double>())) return Json();
  return value;
}

bool isFinite(const Json& v) { return v.is_number() && std::isfinite(v.get<double>()); }

// A link needs exactly three witnesses, in the order start, middle, end, each with a finite
// residual and a finite duration of at least 2 seconds. `load` relies on this when it copies
// `semanticWitnesses` without a further check.
bool isValidLink(const Json& link) {
  if (!link.is_object() || !link.contains("semanticWitnesses")) return false;
  const Json& witnesses = link.at("semanticWitnesses");
  static const char* positions[] = {"start", "middle", "end"};
  if (!witnesses.is_array() || witnesses.size() != 3) return false;
  for (std::size_t k = 0; k < 3; ++k) {
    const Json& w = witnesses[k];
    if (!w.is_object() || w.value("position", Json()) != positions[k]) return false;
    if (!isFinite(w.value("residualSec", Json())) || !isFinite(w.value("durationSec", Json()))) return false;
    if (w.at("durationSec").get<double>() < 2) return false;
  }
  return true;
}

fs::path cacheFolder(const fs::path& runtimesRoot) { return runtimesRoot / kDirName; }

// Sorts newest first, with the path settling equal times, and deletes what lies past
// `kMaxEntries`. Temporary files are not counted, since their names end in ".tmp-" plus numbers
// instead of ".json". The first failed removal ends the pass.
void prune(const fs::path& folder) {
  std::vector<std::pair<fs::file_time_type, fs::path>> files;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    if (entry.path().extension() != ".json" || !entry.is_regular_file(ec)) continue;
    files.emplace_back(entry.last_write_time(ec), entry.path());
  }
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first > b.first;
    return a.second < b.second;
  });
  for (std::size_t k = kMaxEntries; k < files.size(); ++k) {
    if (!fs::remove(files[k].second, ec) || ec) return;
  }
}

}  // namespace

std::string stableStringify(const Json& value) { return toJsonText(normalised(value)); }

// The order of `rows` counts, as the sources are hashed as an array. Fingerprints are left out on
// purpose: with them in the name, one changed file would hide the whole stored result and no link
// could be reused.
std::string topologyHash(const std::vector<CacheRow>& rows, const Json& solverConfig) {
  Json config = solverConfig.is_object() ? solverConfig : Json::object();
  // These two keys carry the names of what `load` hands out. Hashing them would give a seeded
  // solve another file name than an unseeded one with the same settings.
  config.erase("preverifiedLinks");
  config.erase("preverifiedSourceIds");
  Json sources = Json::array();
  for (const auto& row : rows) {
    sources.push_back(Json{{"id", row.id}, {"kind", row.kind}, {"rate", std::isfinite(row.rate) ? row.rate : 0.0}});
  }
  Json snapshot;
  snapshot["v"] = kVersion;
  snapshot["config"] = config;
  snapshot["sources"] = sources;
  return sha256Hex(stableStringify(snapshot));
}

// `offsets` and `component` need only be present, whatever they hold. An empty `links` array
// passes.
bool isValidResult(const Json& raw) {
  if (!raw.is_object() || !raw.contains("offsets") || !raw.contains("component")) return false;
  if (!raw.contains("groups") || !raw.at("groups").is_array()) return false;
  if (!raw.contains("links") || !raw.at("links").is_array()) return false;
  return std::all_of(raw.at("links").begin(), raw.at("links").end(), isValidLink);
}

LoadResult load(const fs::path& runtimesRoot, const std::vector<CacheRow>& rows, const Json& solverConfig) {
  LoadResult miss;
  if (runtimesRoot.empty() || rows.empty()) return miss;
  const std::string hash = topologyHash(rows, solverConfig);
  const fs::path file = cacheFolder(runtimesRoot) / (hash + ".json");
  auto text = readFileText(file);
  if (!text.ok()) return miss;
  Json stored;
  try {
    stored = parseJson(*text);
  } catch (...) {
    return miss;
  }
  // The hash inside the file must also match its name, so a renamed or foreign file is a miss.
  if (!stored.is_object() || stored.value("v", Json()) != kVersion || stored.value("topologyHash", Json()) != hash)
    return miss;
  const Json& sources = stored.value("sources", Json());
  if (!sources.is_array() || sources.size() != rows.size() || !isValidResult(stored.value("raw", Json())))
    return miss;

  // Ids go through `idText` so that they compare with `row.id` as text. Sources written without a
  // fingerprint are stored as null and skipped here, so they never count as unchanged.
  std::map<std::string, std::string> storedPrints;
  for (const auto& s : sources) {
    if (s.is_object() && s.contains("id") && s.contains("fingerprint") && s.at("fingerprint").is_string())
      storedPrints[idText(s.at("id"))] = s.at("fingerprint").get<std::string>();
  }
  std::set<std::string> unchanged;
  LoadResult result;
  for (const auto& row : rows) {
    auto it = storedPrints.find(row.id);
    if (!row.fingerprint.empty() && it != storedPrints.end() && it->second == row.fingerprint) {
      unchanged.insert(row.id);
      result.preverifiedSourceIds.push_back(row.id);
    }
  }
  result.reusedSourceCount = static_cast<int>(unchanged.size());

  // `unchanged` is a set, so rows that repeat an id can never reach this size and get the partial
  // answer at best.
  if (unchanged.size() == rows.size()) {
    ::utime(file.c_str(), nullptr);  // keep a reused result among the newest
    result.exact = true;
    result.raw = stored.at("raw");
    return result;
  }
  // A link is reusable only if both its ends are unchanged. With sources A, B and C where C was
  // replaced, A-B is kept while A-C and B-C must be measured again.
  for (const auto& link : stored.at("raw").at("links")) {
    if (!link.contains("tree") || !link.at("tree").is_boolean()) continue;
    const std::string i = idText(link.value("i", Json()));
    const std::string j = idText(link.value("j", Json()));
    if (!unchanged.count(i) || !unchanged.count(j)) continue;
    // `isValidResult` checked only the witnesses, so the numbers copied below are tested here; a
    // link lacking one is skipped and the rest still serve.
    if (!isFinite(link.value("lagSec", Json())) || !isFinite(link.value("confidence", Json())) ||
        !isFinite(link.value("peakRatio", Json())))
      continue;
    Json seeded;
    seeded["i"] = i;
    seeded["j"] = j;
    seeded["lagSec"] = link.at("lagSec");
    seeded["confidence"] = link.at("confidence");
    seeded["peakRatio"] = link.at("peakRatio");
    seeded["tree"] = link.at("tree");
    // Optional fields get a fixed default when absent or of the wrong type, so each seeded link
    // has the same set of keys.
    seeded["periodic"] = link.value("periodic", Json()).is_boolean() && link.at("periodic").get<bool>();
    seeded["spectrallyResolved"] =
        link.value("spectrallyResolved", Json()).is_boolean() && link.at("spectrallyResolved").get<bool>();
    seeded["evidenceType"] = link.value("evidenceType", Json()).is_string() ? link.at("evidenceType") : Json("onset");
    seeded["comparisonWindow"] = link.value("comparisonWindow", Json());
    seeded["semanticWitnesses"] = link.at("semanticWitnesses");
    seeded["semanticEvidence"] = link.value("semanticEvidence", Json());
    result.preverifiedLinks.push_back(seeded);
  }
  return result;
}

// An empty root, no rows or an invalid `raw` returns before anything touches the disk. Later
// failures are reported in `error`, not thrown as standard exceptions.
WriteResult write(const fs::path& runtimesRoot, const std::vector<CacheRow>& rows, const Json& solverConfig,
                  const Json& raw) {
  WriteResult result;
  if (runtimesRoot.empty() || rows.empty() || !isValidResult(raw)) return result;
  try {
    const fs::path folder = cacheFolder(runtimesRoot);
    fs::create_directories(folder);
    const std::string hash = topologyHash(rows, solverConfig);
    Json record;
    record["v"] = kVersion;
    record["topologyHash"] = hash;
    Json sources = Json::array();
    for (const auto& row : rows) {
      sources.push_back(Json{{"id", row.id}, {"fingerprint", row.fingerprint.empty() ? Json() : Json(row.fingerprint)}});
    }
    record["sources"] = sources;
    record["raw"] = raw;
    const fs::path file = folder / (hash + ".json");
    const auto nowMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
    AtomicWriteOptions options;
    // Process id and time keep two processes saving the same topology from sharing a temporary
    // file.
    options.tempName = file.filename().string() + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(nowMs);
    // A file left incomplete by a crash does not parse, and `load` takes that as a miss.
    options.flush = false;
    if (auto failure = writeFileAtomic(file, toJsonText(record), options)) {
      result.error = failure->detail;
      return result;
    }
    prune(folder);
    result.ok = true;
    result.path = file.string();
  } catch (const std::exception& e) {
    result.error = e.what();
  }
  return result;
}

// An empty root leaves the folder empty, which turns both `get` and `set` into no-ops.
PrecisionStore::PrecisionStore(fs::path runtimesRoot)
    : folder_(runtimesRoot.empty() ? fs::path() : runtimesRoot / kPrecisionDirName) {}

std::optional<Json> PrecisionStore::get(const std::string& key) const {
  if (folder_.empty()) return std::nullopt;
  // Hashing makes any key a valid file name; 40 hex digits keep 160 bits of it. `set` must cut the
  // name the same way.
  auto text = readFileText(folder_ / (sha256Hex(key).substr(0, 40) + ".json"));
  if (!text.ok()) return std::nullopt;
  try {
    return parseJson(*text);
  } catch (...) {
    return std::nullopt;
  }
}

void PrecisionStore::set(const std::string& key, const Json& value) const {
  if (folder_.empty()) return;
  try {
    std::error_code ec;
    fs::create_directories(folder_, ec);
    const std::string name = sha256Hex(key).substr(0, 40) + ".json";
    AtomicWriteOptions options;
    options.tempName = name + ".part-" + std::to_string(::getpid());
    options.flush = false;
    writeFileAtomic(folder_ / name, toJsonText(value), options);
  } catch (...) {
    // A store that cannot be written only costs a later measurement.
  }
}

}  // namespace corvanite::solvercache
