/*
 * Keeps analysis results on disk, one entry for each media file and group of settings: a JSON
 * header line, then the raw floats of the onset and the timbre. The entry's name is a hash over
 * the path, the file's stamp and the settings, so a changed file misses and its old entry waits
 * for pruning. File and parse errors count as a miss and do not stop the analysis. Pruning goes by
 * modification time, which read renews on each hit, so entries in use outlive idle ones.
 */
#include "engine/media/envelope-cache.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/base/atomic-file.h"
#include "engine/base/hashing.h"
#include "engine/base/json-read.h"
#include "engine/base/runtimes.h"
#include "engine/media/envelope-probe.h"

namespace corvanite::envelope {

namespace fs = std::filesystem;
namespace jr = json_read;

namespace {

// How much cachedAudioStream reads; a header line that does not end within it yields no stream.
constexpr std::size_t kHeaderProbeBytes = 8192;

// A view of the vector's own memory in the machine's byte order; it must not outlive the vector or
// a change of its size.
std::string_view floatBytes(const std::vector<float>& values) {
  return {reinterpret_cast<const char*>(values.data()), values.size() * sizeof(float)};
}

void removeQuietly(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

// Fractional, so 90 minutes give 1.5. A time in the future gives a negative age and so exceeds no
// limit.
double ageHours(const fs::file_time_type& when) {
  const auto age = fs::file_time_type::clock::now() - when;
  return std::chrono::duration<double, std::ratio<3600>>(age).count();
}

}  // namespace

// An absent timbre and an empty one give the same text. The round trip relies on this, since an
// empty timbre is stored with length 0 and read back as absent.
std::string analysisFingerprint(const std::vector<float>& onset,
                                const std::optional<std::vector<float>>& timbre) {
  static_assert(sizeof(float) == 4);
  Sha256 hash;
  hash.update(floatBytes(onset));
  if (timbre) hash.update(floatBytes(*timbre));
  return "sha256:" + hash.finalHex();
}

// Yields nothing when the file's stamp cannot be read. A new size, modification time or
// kAnalysisVersion changes the text, which makes older entries unreachable without deleting them.
std::optional<std::string> cacheKeyText(const fs::path& mediaPath,
                                        const EnvelopeSettings& settings) {
  auto stamp = fileStamp(mediaPath);
  if (!stamp) return std::nullopt;
  // An unset mode and the explicit default share one entry.
  const std::string mode = settings.channelMode.empty() ? kPhaseSafeEnergy : settings.channelMode;
  return std::string(kAnalysisVersion) + "|" + mediaPath.string() + "|" +
         jsNumberText(stamp->mtimeMs) + "|" + std::to_string(stamp->size) + "|" +
         jsNumberText(settings.sampleRate) + "|" + jsNumberText(settings.hopMs) + "|" +
         jsNumberText(settings.windowMs) + "|" + jsNumberText(settings.bandLowHz) + "-" +
         jsNumberText(settings.bandHighHz) + "|" + mode;
}

std::string entryFileName(const std::string& keyText) { return sha1Hex(keyText) + ".env"; }

// The header must stay on one line, because parseEntry splits at the first newline. With 1000
// onset and 500 timbre values, 6000 bytes follow it.
std::string encodeEntry(const CacheEntry& entry) {
  Json header;
  header["v"] = 2;
  if (entry.noAudio) {
    header["noAudio"] = true;
    header["onsetLength"] = 0;
    header["timbreLength"] = 0;
    return toJsonText(header) + "\n";
  }
  header["onsetLength"] = entry.onset.size();
  header["timbreLength"] = entry.timbre ? entry.timbre->size() : 0;
  writeFacts(header, entry);
  // Adds the fingerprint where the entry brought none, so that parseEntry has something to check
  // the floats against.
  if (!entry.fingerprint) header["fingerprint"] = analysisFingerprint(entry.onset, entry.timbre);
  std::string out = toJsonText(header);
  out += '\n';
  out.append(floatBytes(entry.onset));
  if (entry.timbre) out.append(floatBytes(*entry.timbre));
  return out;
}

// The verdict becomes usable only after every check has passed. A bare return before that leaves
// the one ParsedEntry starts with.
ParsedEntry parseEntry(std::string_view bytes) {
  ParsedEntry parsed;
  const auto newline = bytes.find('\n');
  if (newline == std::string_view::npos || newline == 0) return parsed;
  try {
    const Json header = parseJson(std::string(bytes.substr(0, newline)));
    if (!header.is_object()) return parsed;
    auto v = jr::finiteNumber(header, "v");
    // An unknown version is not the same as damage: read leaves such an entry on disk, while it
    // deletes a damaged one.
    if (!v || (*v != 1 && *v != 2)) {
      parsed.verdict = EntryVerdict::foreign;
      return parsed;
    }
    CacheEntry& e = parsed.entry;
    if (jr::isTrue(header, "noAudio")) {
      e.noAudio = true;
      parsed.verdict = EntryVerdict::usable;
      return parsed;
    }
    // Own storage: a view behind the header would be misaligned.
    const std::string_view body = bytes.substr(newline + 1);
    const std::size_t count = body.size() / sizeof(float);
    std::vector<float> floats(count);
    if (count > 0) std::memcpy(floats.data(), body.data(), count * sizeof(float));

    // Version 1 carries no lengths: its whole body is onset, with no timbre.
    std::size_t onsetLength = count;
    std::size_t timbreLength = 0;
    if (*v == 2) {
      // An absent length counts as 0, but one that is present and not a whole number rejects the
      // entry.
      auto ol = jr::find(header, "onsetLength") ? jr::whole(header, "onsetLength") : std::int64_t{0};
      auto tl = jr::find(header, "timbreLength") ? jr::whole(header, "timbreLength") : std::int64_t{0};
      if (!ol || !tl) return parsed;
      // The lengths must account for the body exactly: 1000 and 500 need 1500 floats, so an entry
      // cut short is rejected.
      if (static_cast<unsigned long long>(*ol) + static_cast<unsigned long long>(*tl) != count) {
        return parsed;
      }
      onsetLength = static_cast<std::size_t>(*ol);
      timbreLength = static_cast<std::size_t>(*tl);
    }
    if (!std::all_of(floats.begin(), floats.end(), [](float f) { return std::isfinite(f); })) {
      return parsed;
    }
    e.onset.assign(floats.begin(), floats.begin() + static_cast<std::ptrdiff_t>(onsetLength));
    if (timbreLength > 0) {
      e.timbre.emplace(floats.begin() + static_cast<std::ptrdiff_t>(onsetLength), floats.end());
    }
    const std::string actual = analysisFingerprint(e.onset, e.timbre);
    // A header without a fingerprint is accepted and gets the recomputed one.
    if (auto fp = jr::text(header, "fingerprint"); fp && *fp != actual) return parsed;
    e.fingerprint = actual;
    if (!readFacts(header, e)) return parsed;
    parsed.verdict = EntryVerdict::usable;
  } catch (const std::exception&) {
    parsed.verdict = EntryVerdict::damaged;
  }
  return parsed;
}

EnvelopeCache::EnvelopeCache(fs::path folder)
    : folder_(folder.empty() ? runtimes::runtimesRoot() / kCacheFolderName : std::move(folder)) {}

std::optional<fs::path> EnvelopeCache::entryPath(const fs::path& mediaPath,
                                                 const EnvelopeSettings& settings) const {
  auto key = cacheKeyText(mediaPath, settings);
  if (!key) return std::nullopt;
  return folder_ / entryFileName(*key);
}

// To the caller an absent, foreign or damaged entry is the same plain miss.
std::optional<CacheEntry> EnvelopeCache::read(const fs::path& mediaPath,
                                              const EnvelopeSettings& settings) const {
  try {
    auto path = entryPath(mediaPath, settings);
    if (!path) return std::nullopt;
    auto bytes = readFileText(*path);
    if (!bytes) return std::nullopt;
    ParsedEntry parsed = parseEntry(*bytes);
    if (parsed.verdict == EntryVerdict::foreign) return std::nullopt;
    if (parsed.verdict == EntryVerdict::damaged) {
      // Deleted so that it is not parsed again on every run.
      removeQuietly(*path);
      return std::nullopt;
    }
    // Retention measures use, not write age.
    ::utimensat(AT_FDCWD, path->c_str(), nullptr, 0);
    return std::move(parsed.entry);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void EnvelopeCache::write(const fs::path& mediaPath, const EnvelopeSettings& settings,
                          const CacheEntry& entry) const {
  try {
    auto path = entryPath(mediaPath, settings);
    if (!path) return;
    std::error_code ec;
    // A failure here is not checked, since the write below then fails quietly too.
    fs::create_directories(folder_, ec);
    AtomicWriteOptions options;
    // The process id keeps two processes that write the same entry off each other's temporary
    // file, and ".tmp" is what pruning looks for to clear leftovers.
    options.tempName = path->filename().string() + ".tmp" + std::to_string(::getpid());
    options.flush = true;
    (void)writeFileAtomic(*path, encodeEntry(entry), options);
  } catch (const std::exception&) {
    // A cache never breaks the analysis.
  }
}

// Reads only the header, without checking the floats or renewing the entry's time, so asking does
// not count as use. An empty answer can mean no entry or an entry that names no stream.
std::optional<int> EnvelopeCache::cachedAudioStream(const fs::path& mediaPath,
                                                    const EnvelopeSettings& settings) const {
  try {
    auto path = entryPath(mediaPath, settings);
    if (!path) return std::nullopt;
    std::ifstream in(*path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string head(kHeaderProbeBytes, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    // Cut to what was really read, as a small entry fills only part of the buffer.
    head.resize(static_cast<std::size_t>(in.gcount()));
    const auto newline = head.find('\n');
    if (newline == std::string::npos || newline == 0) return std::nullopt;
    const Json header = parseJson(head.substr(0, newline));
    if (!header.is_object()) return std::nullopt;
    return readAudioStream(header);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void EnvelopeCache::prune(const RetentionLimits& limits) const { pruneCacheFolder(folder_, ".env", limits); }

// Removes leftovers and long-unread entries first, then the oldest ones if the folder is still too
// big. Files with another extension are left alone.
void pruneCacheFolder(const fs::path& folder, const std::string& extension, const RetentionLimits& limits) {
  try {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return;
    const fs::path stamp = folder / kPruneStamp;
    // The stamp's write time tells when the last pruning ended. Without a readable stamp the
    // pruning goes ahead.
    if (auto when = fs::last_write_time(stamp, ec); !ec) {
      if (ageHours(when) < static_cast<double>(limits.stampAge.count())) return;
    }
    struct Kept {
      fs::path path;
      std::uintmax_t size;
      fs::file_time_type modified;
    };
    std::vector<Kept> kept;
    std::uintmax_t total = 0;
    for (const auto& item : fs::directory_iterator(folder, ec)) {
      const std::string name = item.path().filename().string();
      std::error_code itemEc;
      const auto modified = item.last_write_time(itemEc);
      if (itemEc) continue;
      // A young temporary file may still be in the middle of a write by another process, so it
      // stays and is not counted.
      if (name.find(".tmp") != std::string::npos) {
        // A crash mid-write left it behind.
        if (ageHours(modified) > static_cast<double>(limits.tempAge.count())) {
          removeQuietly(item.path());
        }
        continue;
      }
      if (!name.ends_with(extension) || !item.is_regular_file(itemEc)) continue;
      if (ageHours(modified) > static_cast<double>(limits.unreadAge.count())) {
        removeQuietly(item.path());
        continue;
      }
      const auto size = item.file_size(itemEc);
      if (itemEc) continue;
      kept.push_back({item.path(), size, modified});
      total += size;
    }
    // Two limits keep pruning from running at the edge each time: with a cap of 100 and a target
    // of 80, a total of 99 removes nothing, while 101 removes the oldest until at most 80 remain.
    if (total > limits.capBytes) {
      std::stable_sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) {
        return a.modified < b.modified;  // oldest first; ties keep folder order
      });
      for (const auto& k : kept) {
        if (total <= limits.targetBytes) break;
        std::error_code rmEc;
        // Only a removal that succeeded lowers the total; otherwise the loop would stop too early.
        if (fs::remove(k.path, rmEc)) total -= k.size;
      }
    }
    (void)writeFileAtomic(stamp, "", AtomicWriteOptions{.tempName = {}, .flush = false, .mode = 0644});
  } catch (const std::exception&) {
    // Never load-bearing.
  }
}

}  // namespace corvanite::envelope
