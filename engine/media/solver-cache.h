// On-disk caches of the sync worker: finished solves and fine-timing witnesses.
//
// Solver cache: one file per topology (which sources, of which kind and rate,
// in which order, under which solver configuration) in the runtimes folder's
// "solver-cache-v18", named by the topology hash. An exact hit (every
// source's fingerprint unchanged) answers the stored solve; a partial hit
// offers the stored verified links between unchanged sources as preverified
// links. Only solves whose every link rests on three full witnesses (start,
// middle, end; each at least 2 s) are stored. At most 64 files are kept,
// newest modification first (an exact hit renews its file).
//
// Fine-timing store: one file per key in "sync-precision-cache-v3".
//
// Neither ever fails a sync: read failures are misses, write failures are
// reported in the answer and otherwise ignored.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/base/json-writer.h"

namespace corvanite::solvercache {

inline constexpr int kVersion = 17;
inline constexpr const char* kDirName = "solver-cache-v18";
inline constexpr const char* kPrecisionDirName = "sync-precision-cache-v3";
inline constexpr std::size_t kMaxEntries = 64;

// What the cache reads of an analysed row.
struct CacheRow {
  std::string id;
  std::string kind;         // empty when absent
  double rate = 0;          // 0 when absent or not a number
  std::string fingerprint;  // empty when absent
};

// Compact JSON of a normalised copy: object keys sorted by UTF-16 code units,
// non-finite numbers as null. Equal values give equal text.
std::string stableStringify(const Json& value);

// SHA-256 (hex) of the stable text of {v, config without preverified links
// and ids, sources: [{id, kind, rate}]}.
std::string topologyHash(const std::vector<CacheRow>& rows, const Json& solverConfig);

// Whether a solve may be stored or reused.
bool isValidResult(const Json& raw);

struct LoadResult {
  bool exact = false;
  Json raw;                                // the stored solve on an exact hit, else null
  Json preverifiedLinks = Json::array();
  std::vector<std::string> preverifiedSourceIds;
  int reusedSourceCount = 0;
};

LoadResult load(const std::filesystem::path& runtimesRoot, const std::vector<CacheRow>& rows,
                const Json& solverConfig);

struct WriteResult {
  bool ok = false;
  std::string path;
  std::string error;  // empty when the result was simply not cacheable
};

WriteResult write(const std::filesystem::path& runtimesRoot, const std::vector<CacheRow>& rows,
                  const Json& solverConfig, const Json& raw);

// The fine-timing store. With an empty runtimes folder it stores nothing.
class PrecisionStore {
 public:
  explicit PrecisionStore(std::filesystem::path runtimesRoot);
  std::optional<Json> get(const std::string& key) const;
  void set(const std::string& key, const Json& value) const;

 private:
  std::filesystem::path folder_;
};

}  // namespace corvanite::solvercache
