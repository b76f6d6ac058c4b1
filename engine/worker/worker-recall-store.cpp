/*
 * Encodes what a pair measured as one line of JSON, decodes it again, and keeps such lines as
 * files named after their key text. Writing and reading both walk the pointer list from
 * fieldsOf(), so a number's place in the array is all that says which field it belongs to. get()
 * checks an entry before using it and turns a failed check into a miss, while put() goes through a
 * temporary file. With an empty folder both do nothing.
 */
#include "engine/worker/worker-recall-store.h"

#include <array>
#include <vector>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/base/atomic-file.h"
#include "engine/base/hashing.h"
#include "engine/base/json-writer.h"
#include "engine/media/envelope-cache.h"

namespace corvanite::worker {
namespace {

namespace fs = std::filesystem;

// Belongs to the order and number of fields in fieldsOf(): an entry carrying another value is a
// miss, and get() then deletes it.
constexpr int kEntryVersion = 2;

std::string bitsText(double value) {
  // Sixteen hex digits and the terminator. Leading zeros stay, because bitsValue() takes exactly
  // 16 characters: 1.0 becomes 3ff0000000000000.
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(std::bit_cast<std::uint64_t>(value)));
  return text;
}

std::optional<double> bitsValue(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  const std::string& text = value.get_ref<const std::string&>();
  if (text.size() != 16) return std::nullopt;
  std::uint64_t bits = 0;
  for (char c : text) {
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (digit < 0) return std::nullopt;
    bits = bits << 4 | static_cast<std::uint64_t>(digit);
  }
  return std::bit_cast<double>(bits);
}

// The peak's fields in one fixed order, for writing and reading alike.
std::vector<double*> fieldsOf(recall::ClipPeak& p) {
  // The pointers lead into `p`, so it must outlive the list and its witnesses must not be added to
  // or removed meanwhile. A bare peak gives 8 pointers, one with three witnesses 8 + 3 * 5 + 3 =
  // 26.
  std::vector<double*> out = {&p.lagSec,   &p.z,       &p.peakRatio,    &p.secondLagSec,
                              &p.secondZ,  &p.segments, &p.holding,     &p.secondHolding};
  if (p.witnesses) {
    for (auto& w : p.witnesses->witnesses)
      for (double* f : {&w.startSec, &w.durationSec, &w.residualSec, &w.confidence, &w.peakRatio}) out.push_back(f);
    auto& e = p.witnesses->evidence;
    for (double* f : {&e.driftPpm, &e.fitResidualSec, &e.centerResidualSec}) out.push_back(f);
  }
  return out;
}

// A peak with witnesses, their names in place, for reading them back.
recall::ClipPeak withWitnesses() {
  recall::ClipPeak p;
  p.witnesses.emplace();
  // The entry holds numbers only, so the position names are restored here, in the order the
  // numbers were written.
  for (const char* name : {"start", "middle", "end"}) {
    plan::SemanticWitness w;
    w.position = name;
    p.witnesses->witnesses.push_back(w);
  }
  return p;
}

}  // namespace

std::string encodeRecallEntry(const std::string& keyText, const MeasuredPeak& peak) {
  Json entry;
  entry["v"] = kEntryVersion;
  entry["key"] = keyText;
  if (peak) {
    // fieldsOf() hands out pointers to non-const doubles, so it needs a copy of the const peak.
    recall::ClipPeak copy = *peak;
    Json bits = Json::array();
    for (double* field : fieldsOf(copy)) bits.push_back(bitsText(*field));
    entry["peak"] = bits;
  } else {
    entry["peak"] = nullptr;
  }
  return toJsonText(entry) + "\n";
}

std::optional<MeasuredPeak> parseRecallEntry(std::string_view bytes, const std::string& keyText) {
  try {
    const Json entry = parseJson(std::string(bytes));
    if (!entry.is_object() || entry.value("v", Json()) != Json(kEntryVersion)) return std::nullopt;
    // The file name is only a hash of the key, so the full text is compared as well.
    if (entry.value("key", Json()) != Json(keyText) || !entry.contains("peak")) return std::nullopt;
    const Json& bits = entry.at("peak");
    // A filled outer optional around an empty peak: the pair was measured and gave none, which is
    // a hit and not a miss.
    if (bits.is_null()) return MeasuredPeak{};
    if (!bits.is_array()) return std::nullopt;
    recall::ClipPeak peak;
    // Eight numbers fit the bare peak; any other count is tried against the layout with witnesses,
    // and the size check below refuses what fits neither.
    if (bits.size() != fieldsOf(peak).size()) peak = withWitnesses();
    const auto fields = fieldsOf(peak);
    if (bits.size() != fields.size()) return std::nullopt;
    for (std::size_t k = 0; k < fields.size(); ++k) {
      const auto value = bitsValue(bits[k]);
      if (!value) return std::nullopt;
      *fields[k] = *value;
    }
    return MeasuredPeak{peak};
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

RecallStore::RecallStore(const fs::path& runtimesRoot)
    : folder_(runtimesRoot.empty() ? fs::path() : runtimesRoot / envelope::kCacheFolderName / kRecallStoreFolder) {}

fs::path RecallStore::entryPath(const std::string& keyText) const {
  return folder_ / (sha1Hex(keyText) + kRecallEntryExtension);
}

std::optional<MeasuredPeak> RecallStore::get(const std::string& keyText) const {
  if (folder_.empty()) return std::nullopt;
  if (!pruned_) {
    pruned_ = true;
    envelope::pruneCacheFolder(folder_, kRecallEntryExtension, envelope::RetentionLimits{});
  }
  try {
    const fs::path path = entryPath(keyText);
    auto bytes = readFileText(path);
    if (!bytes) return std::nullopt;
    auto peak = parseRecallEntry(*bytes, keyText);
    if (!peak) {
      std::error_code ec;
      // The error_code form keeps a failed removal from throwing; the answer is a miss either way.
      fs::remove(path, ec);
      return std::nullopt;
    }
    // Retention measures use, not write age.
    ::utimensat(AT_FDCWD, path.c_str(), nullptr, 0);
    return peak;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void RecallStore::put(const std::string& keyText, const MeasuredPeak& peak) const {
  if (folder_.empty()) return;
  try {
    std::error_code ec;
    fs::create_directories(folder_, ec);
    const fs::path path = entryPath(keyText);
    AtomicWriteOptions options;
    // The process id keeps two processes that write the same entry from sharing one temporary
    // file.
    options.tempName = path.filename().string() + ".tmp" + std::to_string(::getpid());
    options.flush = false;  // a lost entry costs one measurement
    (void)writeFileAtomic(path, encodeRecallEntry(keyText, peak), options);
  } catch (const std::exception&) {
    // A store that cannot be written only costs a later measurement.
  }
}

}  // namespace corvanite::worker
