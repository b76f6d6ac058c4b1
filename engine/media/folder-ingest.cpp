/*
 * Decides for each walked file whether it is media to include, then marks copies and proxies in
 * the finished list. Classification goes from cheap to costly: the record and the name, a sniff of
 * the file, and only then a probe and a fingerprint. A pool runs it over all records, filling one
 * slot per record so the output keeps their order, with one stop token and one mutex around
 * results and hooks. Copies are searched for in place, in list order, so the entries should be
 * sorted by then; proxies are matched only among what is still included.
 */
#include "engine/media/folder-ingest.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <exception>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "engine/base/hashing.h"
#include "engine/base/media-metadata.h"
#include "engine/base/natural-order.h"
#include "engine/base/ordered-pool.h"
#include "engine/base/rounding.h"
#include "engine/media/folder-ingest-read.h"

namespace corvanite::folder_ingest {
namespace {

double monoMs(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count();
}

void decide(InventoryEntry& e, const char* classification, const char* decision, const char* reason) {
  e.classification = classification;
  e.decision = decision;
  e.reason = reason;
}

// 0 when there is no video stream or a dimension is missing; sound files therefore tie here and
// are ranked by size.
double pixelsOf(const InventoryEntry& e) {
  if (!e.probe || !e.probe->video) return 0;
  return e.probe->video->width.value_or(0) * e.probe->video->height.value_or(0);
}

double durationOf(const InventoryEntry& e) {
  return e.probe && e.probe->durationSec ? *e.probe->durationSec : 0;
}

}  // namespace

// --- entry --------------------------------------------------------------------------

std::string entryId(const std::string& relativePath) { return "src-" + sha256Hex(relativePath).substr(0, 20); }

std::string entrySignature(double size, double mtimeMs) {
  // 2,048 bytes changed at 1500.25 ms give "m5:2048:1500.25". The cache lookup and classify both
  // use this text, so a change to its form makes stored entries miss.
  return "m5:" + jsNumberText(size) + ":" + jsNumberText(roundTo(mtimeMs, 3));
}

// --- classification -------------------------------------------------------------------

Expected<InventoryEntry> classify(const WalkRecord& record, const InspectOptions& options, Timings& timings) {
  InventoryEntry e;
  e.id = entryId(record.relativePath);
  e.relativePath = record.relativePath;
  e.absolutePath = record.absolutePath;
  e.size = static_cast<double>(record.size);
  e.mtimeMs = record.mtimeMs;
  e.signature = entrySignature(e.size, e.mtimeMs);

  // Links and special files are settled from the record alone. Opening would follow a link to its
  // target, and could block on a pipe.
  if (record.mark == WalkMark::Link) {
    decide(e, "symlink", "exclude", "symlink-not-followed");
    return e;
  }
  if (record.mark == WalkMark::Special) {
    decide(e, "unsupported", "exclude", "special-file");
    return e;
  }
  if (isHiddenSystemPath(record.relativePath)) {
    decide(e, "system", "exclude", "hidden-system-file");
    return e;
  }
  if (hasSideFileExtension(record.relativePath)) {
    decide(e, "sidecar", "exclude", "metadata-sidecar");
    e.magic = "extension";
    return e;
  }
  if (hasProjectExtension(record.relativePath)) {
    decide(e, "unsupported", "exclude", "project-file");
    return e;
  }
  const SniffResult sniffed = sniff(record.absolutePath, record.relativePath);
  switch (sniffed.type) {
    case SniffType::Unreadable:
      decide(e, "corrupt", "exclude", "unreadable");
      return e;
    case SniffType::Sidecar:
      decide(e, "sidecar", "exclude", "metadata-sidecar");
      e.magic = sniffed.magic;
      return e;
    case SniffType::Image:
      decide(e, "image", "exclude", "still-image");
      e.magic = sniffed.magic;
      return e;
    // Not yet a verdict: a media file name is enough to go on to the probe.
    case SniffType::Unknown:
      break;
  }
  // Neither a media name nor media bytes: no probe (a card dump holds
  // thousands of logs, documents and raw stills).
  if (!sniffed.mediaMagic && !hasMediaExtension(record.relativePath)) {
    decide(e, "unsupported", "exclude", "no-supported-media-stream");
    return e;
  }

  const auto probeStart = std::chrono::steady_clock::now();
  auto probed = defaultInspect(record.absolutePath, options);
  timings.probeMs += monoMs(probeStart);
  if (!probed) {
    // A cancelled probe says nothing about the file, so it ends the run instead of marking the
    // file corrupt. It is the one failure classify returns.
    if (probed.failure().code == "CANCELLED") return probed.failure();
    decide(e, hasMediaExtension(record.relativePath) ? "corrupt" : "unsupported", "exclude", "probe-failed");
    e.errorCode = "PROBE_FAILED";
    e.error = probed.failure().detail;
    return e;
  }
  e.probe = std::move(*probed);
  if (e.probe->video) decide(e, "video", "include", "supported-media");
  else if (e.probe->audio) decide(e, "audio", "include", "supported-media");
  else decide(e, "unsupported", "exclude", "no-supported-media-stream");
  if (!e.included()) return e;

  // Written as a negated `> 0`, so a missing, zero, negative or NaN duration is refused alike. The
  // classification stays "video" or "audio"; only the decision and reason change.
  if (!(e.probe->durationSec && *e.probe->durationSec > 0)) {
    e.decision = "exclude";
    e.reason = "empty-media";
    return e;
  }
  const auto fpStart = std::chrono::steady_clock::now();
  auto fingerprint = sampleFingerprint(record.absolutePath, record.size);
  timings.fingerprintMs += monoMs(fpStart);
  if (!fingerprint) {
    e.decision = "exclude";
    e.reason = "fingerprint-failed";
    e.errorCode = "FINGERPRINT_FAILED";
    return e;
  }
  e.fingerprint = std::move(*fingerprint);
  return e;
}

int probeConcurrency() {
  // One pool worker gives 2, four give 4, sixteen give 6. scanMany scans two folders at once, so
  // up to twelve probes can run together.
  return static_cast<int>(std::clamp<std::size_t>(poolWorkers(), 2, 6));
}

Expected<std::vector<InventoryEntry>> classifyRecords(const std::vector<WalkRecord>& records,
                                                      const InspectOptions& options, int workers,
                                                      Timings& timings, const PoolHooks& hooks) {
  // Probes listen to a token of our own, so the first failure of one worker
  // also stops the probes the others are running.
  auto stop = std::make_shared<CancelToken>();
  InspectOptions inner = options;
  inner.cancelToken = stop;
  const auto external = options.cancelToken;

  std::vector<std::optional<InventoryEntry>> slots(records.size());
  std::mutex mutex;
  std::optional<Failure> firstFailure;
  std::exception_ptr firstException;
  Timings total;

  // Looks at the outer token too, as the relay checks it only about every 25 ms.
  auto stopped = [&] { return stop->isCancelled() || (external && external->isCancelled()); };
  auto classifyOne = [&](std::size_t i) {
    if (stopped()) return;
    Timings mine;
    try {
      const WalkRecord& record = records[i];
      std::optional<InventoryEntry> entry;
      bool hit = false;
      if (hooks.lookup && record.mark == WalkMark::Plain) {
        entry = hooks.lookup(record);
        hit = entry.has_value();
      }
      if (!entry) {
        auto classified = classify(record, inner, mine);
        if (!classified) {
          std::lock_guard lock(mutex);
          // Only the first cause is kept; later ones may be no more than probes ended by the stop.
          if (!firstFailure && !firstException) firstFailure = classified.failure();
          stop->cancel();
        } else {
          entry = std::move(*classified);
        }
      }
      // A result that arrives after a stop is dropped, so the hook neither caches nor counts it.
      if (entry && !stopped()) {
        std::lock_guard lock(mutex);
        slots[i] = entry;
        // Called with the mutex held, so a slow hook holds up the other workers. If it throws, the
        // lock is released as the exception leaves this block, and the catch below can take it
        // again.
        if (hooks.onEntry) hooks.onEntry(i, *slots[i], hit);
      }
    } catch (...) {
      std::lock_guard lock(mutex);
      if (!firstFailure && !firstException) firstException = std::current_exception();
      stop->cancel();
    }
    std::lock_guard lock(mutex);
    total.probeMs += mine.probeMs;
    total.fingerprintMs += mine.fingerprintMs;
  };

  // Relays a cancel from outside to the probes while the workers run.
  std::atomic<bool> done{false};
  std::thread relay;
  if (external) {
    relay = std::thread([&] {
      while (!done.load()) {
        if (external->isCancelled()) {
          stop->cancel();
          return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
      }
    });
  }
  forEach(records.size(), static_cast<std::size_t>(std::max(1, workers)), classifyOne);
  // Must come before the join: without an outside cancel the relay ends only when it sees this
  // flag, about one 25 ms sleep later at most.
  done.store(true);
  if (relay.joinable()) relay.join();

  timings.probeMs += total.probeMs;
  timings.fingerprintMs += total.fingerprintMs;
  // Rethrown only after the join, since destroying a joinable std::thread ends the process. The
  // recorded causes are tested before the general stop check, which would report them as
  // "CANCELLED".
  if (firstException) std::rethrow_exception(firstException);
  if (firstFailure) return *firstFailure;
  if (stopped()) return Failure{"CANCELLED", "CANCELLED"};
  std::vector<InventoryEntry> out;
  out.reserve(slots.size());
  // Each slot is set by now: a record is left without an entry only by a stop, a failure or an
  // exception, and those have left the function above.
  for (auto& s : slots) out.push_back(std::move(*s));
  return out;
}

// --- copies and proxies -------------------------------------------------------------------

void sortNatural(std::vector<InventoryEntry>& entries) {
  std::stable_sort(entries.begin(), entries.end(), [](const InventoryEntry& a, const InventoryEntry& b) {
    return naturalLess(a.relativePath, b.relativePath);
  });
}

void deduplicate(std::vector<InventoryEntry>& entries) {
  // Exact copies: same classification, size and sampled fingerprint, and the
  // same bytes inside.
  std::unordered_map<std::string, std::size_t> kept;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    InventoryEntry& e = entries[i];
    if (!e.included() || !e.fingerprint) continue;
    const std::string key = e.classification + "|" + jsNumberText(e.size) + "|" + *e.fingerprint;
    auto it = kept.find(key);
    if (it == kept.end()) {
      kept.emplace(key, i);
      continue;
    }
    InventoryEntry& k = entries[it->second];
    // Equal size and sampled fingerprint only make a likely copy. If the blocks inside differ or
    // cannot be read, this entry stays included and the kept one stays in the map.
    if (!sameInside(k.absolutePath, e.absolutePath, static_cast<std::uint64_t>(e.size))) continue;
    auto mark = [](InventoryEntry& copy, const InventoryEntry& keeper) {
      copy.duplicateOf = keeper.id;
      copy.decision = "exclude";
      copy.reason = "exact-copy";
    };
    if (isCopyPath(k.relativePath) && !isCopyPath(e.relativePath)) {
      // The one outside the backup folder is kept; earlier copies follow it
      // so no duplicateOf points at an excluded file.
      const std::string oldId = k.id;
      mark(k, e);
      for (auto& other : entries)
        if (other.duplicateOf && *other.duplicateOf == oldId && &other != &k) other.duplicateOf = e.id;
      // Later matches are compared with the new keeper from here on.
      it->second = i;
    } else {
      mark(e, k);
    }
  }

  // Proxies: a low-resolution twin of a kept file of the same length.
  auto fileName = [](const std::string& rel) {
    const std::size_t slash = rel.rfind('/');
    return slash == std::string::npos ? rel : rel.substr(slash + 1);
  };
  // Tests the file name, then each folder above it: "A/B/x.mov" tests "x.mov", "A" and "B".
  auto isCandidate = [&](const InventoryEntry& e) {
    if (isProxyName(fileName(e.relativePath))) return true;
    std::size_t start = 0;
    for (std::size_t slash = e.relativePath.find('/'); slash != std::string::npos;
         slash = e.relativePath.find('/', start)) {
      if (isProxyFolder(e.relativePath.substr(start, slash - start))) return true;
      start = slash + 1;
    }
    return false;
  };
  std::vector<bool> candidate(entries.size());
  std::vector<std::string> stems(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (!entries[i].included()) continue;
    candidate[i] = isCandidate(entries[i]);
    stems[i] = proxyStem(fileName(entries[i].relativePath));
  }
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (!entries[i].included() || !candidate[i]) continue;
    const InventoryEntry& proxy = entries[i];
    const InventoryEntry* best = nullptr;
    for (std::size_t j = 0; j < entries.size(); ++j) {
      const InventoryEntry& full = entries[j];
      // The full version must not be a candidate itself, so two proxies never point at each other.
      // Lengths may differ by up to 1.0 s: 60.0 and 61.0 match, 60.0 and 61.5 do not.
      if (j == i || !full.included() || candidate[j] || full.classification != proxy.classification ||
          stems[j] != stems[i] || std::fabs(durationOf(full) - durationOf(proxy)) > 1.0)
        continue;
      if (!best) {
        best = &full;
        continue;
      }
      // More pixels win, then the larger file, then the earlier path. 3840x2160 is 8,294,400 and
      // beats 1920x1080 with 2,073,600.
      const double pf = pixelsOf(full), pb = pixelsOf(*best);
      if (pf != pb) {
        if (pf > pb) best = &full;
      } else if (full.size != best->size) {
        if (full.size > best->size) best = &full;
      } else if (naturalLess(full.relativePath, best->relativePath)) {
        best = &full;
      }
    }
    // A proxy with no full version in the list stays included.
    if (!best) continue;
    entries[i].proxyOf = best->id;
    entries[i].decision = "exclude";
    entries[i].reason = "proxy";
  }
}

}  // namespace corvanite::folder_ingest
