/*
 * Turns given folders and files into inventory reports and saves every report to a cache file. A
 * folder scan checks the root, loads the probe cache, gathers walk records, has them classified on
 * a worker pool, then sorts, marks copies and proxies, groups and measures. A single root's scan
 * becomes the report directly. Several roots are shared out between two threads, each result goes
 * into the slot of its root, and the slots are merged under new ids and numbered prefixes once
 * both threads are done. One cancel token joins them, so a failure in one folder stops the other.
 */
#include "engine/media/folder-ingest-report.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>

#include "engine/base/hashing.h"
#include "engine/base/rounding.h"
#include "engine/media/folder-ingest-cache.h"
#include "engine/media/folder-ingest-devices.h"
#include "engine/media/folder-ingest.h"
#include "engine/media/probe-memo.h"

namespace corvanite::folder_ingest {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Metrics {
  double scanMs = 0;
  double probeMs = 0;
  double fingerprintMs = 0;
  double cpuMs = 0;
  double peakRssBytes = 0;
  double cacheBytes = 0;
  double cacheHits = 0;
  double cacheWrites = 0;

  // Adds one folder's figures to the merged ones. Memory takes the larger reading, since the
  // folders share one process and a sum would count the same pages twice. Times are plain sums:
  // two folders of 4000 ms scanned side by side give 8000.
  void add(const Metrics& other) {
    scanMs += other.scanMs;
    probeMs += other.probeMs;
    fingerprintMs += other.fingerprintMs;
    cpuMs += other.cpuMs;
    peakRssBytes = std::max(peakRssBytes, other.peakRssBytes);
    cacheBytes += other.cacheBytes;
    cacheHits += other.cacheHits;
    cacheWrites += other.cacheWrites;
  }
};

struct FolderScan {
  std::string root;      // absolute
  std::string rootName;  // last segment
  fs::path cacheFile;
  fs::path reportFile;
  std::vector<InventoryEntry> entries;
  std::vector<WalkError> errors;
  InventoryGroups groups;
  Metrics metrics;
};

Failure coded(const std::string& code) { return Failure{code, code}; }

// Makes a path absolute by its text alone: "/a/b/../c/" becomes "/a/c". Links are not resolved, so
// the lstat checks that follow can still see and refuse one. The trailing slash has to go because
// lstat on "link/" looks at the link's target; a lone "/" is kept.
std::string resolvePath(const std::string& text) {
  std::error_code ec;
  fs::path absolute = fs::absolute(fs::path(text), ec);
  if (ec) absolute = fs::path(text);
  std::string s = absolute.lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

std::string lastSegment(const std::string& path) {
  const auto cut = path.find_last_of('/');
  const std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
  return name.empty() ? path : name;
}

double cpuMsNow() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// Memory resident at the moment of the call. The second field of statm counts pages, so 2,500
// pages of 4,096 bytes give 10,240,000. If the file cannot be read the answer is 0, not a failure.
double residentBytesNow() {
  std::ifstream statm("/proc/self/statm");
  double pages = 0, resident = 0;
  if (!(statm >> pages >> resident)) return 0;
  return resident * static_cast<double>(::sysconf(_SC_PAGESIZE));
}

double fileSize(const fs::path& file) {
  struct stat st {};
  return ::stat(file.c_str(), &st) == 0 ? static_cast<double>(st.st_size) : 0;
}

// Keeps a picked name within its folder: "../x" and "sub/x" are refused for their slash, ".." by
// itself. A NUL is refused because the system calls would stop reading the name there.
bool isBareFileName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

Json errorsJson(const std::vector<WalkError>& errors, const std::string* rootName) {
  Json out = Json::array();
  for (const auto& error : errors) {
    Json e;
    if (rootName) e["root"] = *rootName;
    e["relativePath"] = error.relativePath;
    e["code"] = error.code;
    out.push_back(std::move(e));
  }
  return out;
}

Json metricsJson(const Metrics& m) {
  Json out;
  out["scanMs"] = jsRound(m.scanMs);
  out["probeMs"] = jsRound(m.probeMs);
  out["fingerprintMs"] = jsRound(m.fingerprintMs);
  out["cpuMs"] = jsRound(m.cpuMs);
  out["peakRssBytes"] = m.peakRssBytes;
  out["cacheBytes"] = m.cacheBytes;
  out["cacheHits"] = m.cacheHits;
  out["cacheWrites"] = m.cacheWrites;
  return out;
}

Json folderReportJson(const FolderScan& scan, const std::vector<std::string>* selectedRoots) {
  Json report;
  report["schema"] = kInventorySchema;
  report["version"] = kInventoryVersion;
  report["root"] = scan.root;
  report["rootName"] = scan.rootName;
  report["cacheFile"] = scan.cacheFile.string();
  report["reportFile"] = scan.reportFile.string();
  report["entries"] = entriesToJson(scan.entries);
  report["errors"] = errorsJson(scan.errors, nullptr);
  report["groups"] = toJson(scan.groups);
  report["summary"] = summarizeEntries(scan.entries);
  report["metrics"] = metricsJson(scan.metrics);
  if (selectedRoots) report["selectedRoots"] = *selectedRoots;
  return report;
}

std::optional<Failure> writeReportCache(const fs::path& file, const Json& report) {
  return writeCacheFile(file, toJsonTextPretty(report) + "\n", ".report-");
}

// Walk records of the chosen files of one folder, or of the whole folder.
Expected<std::vector<WalkRecord>> recordsOf(const std::string& root, const std::optional<std::vector<std::string>>& only,
                                            std::vector<WalkError>& errors) {
  // The whole folder: problems inside it come back as rows in `errors` beside the records, so an
  // unreadable subfolder does not end the scan.
  if (!only) {
    WalkResult walk = listTree(root);
    errors = std::move(walk.errors);
    return std::move(walk.records);
  }
  std::vector<WalkRecord> records;
  for (const auto& name : *only) {
    if (!isBareFileName(name)) return coded("FOLDER_UNSAFE");
  }
  for (const auto& name : *only) {
    // statRecord does not follow links, so a picked link or folder yields a record that classify
    // then excludes. A picked name with no status ends the scan, unlike an unreadable entry met in
    // a walk, which becomes an error row.
    auto record = statRecord(fs::path(root) / name, name);
    if (!record) return coded("FOLDER_UNREADABLE");
    records.push_back(std::move(*record));
  }
  return records;
}

using FolderProgress = std::function<void(std::size_t completed, std::size_t total, const std::string& relativePath,
                                          bool cacheHit)>;

// Scans one root and returns its inventory; the callers write the report. The root and cache path
// checks come before the cache is loaded. Results reach the cache through the hooks as they come,
// and it is flushed even after a failure or cancel, so a repeated scan can build on them.
Expected<FolderScan> scanFolder(const std::string& givenRoot, const std::optional<std::vector<std::string>>& only,
                                const ScanOptions& options, const FolderProgress& progress, ScanCounters* counters) {
  const auto started = Clock::now();
  const double cpuAtStart = cpuMsNow();
  FolderScan scan;
  scan.root = resolvePath(givenRoot);
  scan.rootName = lastSegment(scan.root);

  struct stat st {};
  if (::lstat(scan.root.c_str(), &st) != 0) return coded("FOLDER_UNREADABLE");
  if (S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode)) return coded("FOLDER_UNSAFE");

  const fs::path cacheRoot = resolvePath(options.cacheRoot.string());
  scan.cacheFile = probeCachePath(cacheRoot, scan.root);
  scan.reportFile = reportCachePath(cacheRoot, {scan.root});
  // Tested before the cache is loaded or written. A cache file inside the root would be listed by
  // the walk and change the folder being inventoried.
  if (liesInside(scan.cacheFile, scan.root)) return coded("CACHE_INSIDE_SOURCE");

  ProbeCache cache(scan.cacheFile, scan.root, toolIdentity(options.ffprobePath));
  cache.load();

  auto records = recordsOf(scan.root, only, scan.errors);
  if (!records) return records.failure();

  ProbeRunRecorder recorder(options.runner ? *options.runner : systemProcessRunner());
  InspectOptions inspect;
  inspect.ffprobePath = options.ffprobePath;
  // Declared out here because `inspect` keeps a bare pointer to it, which must stay valid until
  // classifyRecords returns.
  std::optional<envelope::ProbeMemo> memo;
  if (!options.probeMemoFolder.empty()) {
    memo.emplace(options.probeMemoFolder, options.ffprobePath);
    memo->prune();
    inspect.probeMemo = &*memo;
  }
  inspect.cancelToken = options.cancelToken;
  inspect.runner = &recorder;

  std::size_t completed = 0;
  std::size_t hits = 0;
  PoolHooks hooks;
  // Asked by the workers before a file is opened. The signature is built the way classify builds
  // it, from size and modification time, so a file changed in either is classified afresh.
  hooks.lookup = [&](const WalkRecord& record) -> std::optional<InventoryEntry> {
    if (record.mark != WalkMark::Plain) return std::nullopt;
    return cache.lookup(record.relativePath, entrySignature(static_cast<double>(record.size), record.mtimeMs));
  };
  // classifyRecords calls this with its mutex held, one entry at a time, which is why `hits` and
  // `completed` need no lock of their own. `index` is the position in `records`, not the order of
  // finishing.
  hooks.onEntry = [&](std::size_t index, const InventoryEntry& entry, bool cacheHit) {
    const WalkRecord& record = (*records)[index];
    if (cacheHit) ++hits;
    if (!cacheHit && record.mark == WalkMark::Plain && isCacheable(entry, &recorder)) {
      cache.put(record.relativePath, entry);
      // A cache that cannot be written ends the scan: the exception is caught in classifyRecords,
      // stops the other workers, is rethrown once they are finished and becomes a Failure below.
      if (auto failure = cache.flush(false)) throw CodedError(failure->code, failure->detail);
    }
    ++completed;
    if (progress) progress(completed, records->size(), record.relativePath, cacheHit);
  };

  Timings timings;
  std::optional<Failure> failure;
  try {
    auto classified = classifyRecords(*records, inspect, probeConcurrency(), timings, hooks);
    if (classified) {
      scan.entries = std::move(*classified);
    } else {
      failure = classified.failure();
    }
  } catch (const CodedError& e) {
    failure = Failure{e.code(), e.what()};
  }
  // Whatever happened, keep every classification made so far.
  if (auto flushFailure = cache.flush(true); flushFailure && !failure) failure = flushFailure;
  // Added before the failure is returned, so a failed or cancelled scan still accounts for the
  // probes and writes it made.
  if (counters) {
    counters->probesStarted += recorder.started();
    counters->cacheFileWrites += cache.writes();
    counters->cacheBytesWritten += cache.bytesWritten();
  }
  if (failure) return *failure;

  // Sorting comes first because deduplicate keeps the earlier of two equal files, unless only that
  // one has a copy path. Grouping comes after both and gets entries whose decisions are made.
  sortNatural(scan.entries);
  deduplicate(scan.entries);
  scan.groups = groupEntries(scan.entries);
  nameRootDevices(scan.groups, scan.rootName);

  scan.metrics.scanMs = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
  scan.metrics.probeMs = timings.probeMs;
  scan.metrics.fingerprintMs = timings.fingerprintMs;
  scan.metrics.cpuMs = cpuMsNow() - cpuAtStart;
  scan.metrics.peakRssBytes = residentBytesNow();
  scan.metrics.cacheBytes = fileSize(scan.cacheFile);
  scan.metrics.cacheHits = static_cast<double>(hits);
  scan.metrics.cacheWrites = static_cast<double>(cache.entriesPut());
  return scan;
}

std::string prefixOf(std::size_t folderNumber, const std::string& rootName) {
  std::string number = std::to_string(folderNumber);
  if (folderNumber < 10) number = "0" + number;
  return number + "-" + rootName;
}

// Several folder scans as one inventory: prefixed paths, new ids, hints.
Json mergeFolders(std::vector<FolderScan>& scans, const std::vector<std::string>& selectedRoots,
                  const fs::path& reportFile) {
  // The position in `scans` gives each folder its prefix. Copies found within a folder keep their
  // marks; deduplicate runs again over the joined list to find those across folders.
  std::vector<InventoryEntry> entries;
  std::vector<std::pair<std::string, WalkError>> errors;
  MergeHintMap hints;
  Metrics metrics;
  std::vector<std::string> rootPaths;
  for (std::size_t i = 0; i < scans.size(); ++i) {
    FolderScan& scan = scans[i];
    rootPaths.push_back(scan.root);
    const std::string prefix = prefixOf(i + 1, scan.rootName);
    std::unordered_map<std::string, std::string> newIds;
    // The ids of a single scan hash the relative path alone, so "clip.mov" in two folders would
    // clash. Here the root is hashed too, with a NUL between, which no path can contain: "/a" with
    // "b/c" and "/a/b" with "c" give different keys. The prefix is left out, so an id does not
    // depend on the folder's position.
    auto newId = [&](const std::string& relativePath) {
      std::string key = scan.root;
      key.push_back('\0');
      key += relativePath;
      return "src-" + sha256Hex(key).substr(0, 20);
    };
    // Filled for the whole folder before any entry is rewritten, because duplicateOf and proxyOf
    // may name an entry that comes later in the list.
    for (const auto& entry : scan.entries) newIds[entry.id] = newId(entry.relativePath);
    std::unordered_map<std::string, const InventoryDevice*> devices;
    for (const auto& device : scan.groups.devices) devices[device.id] = &device;
    std::unordered_map<std::string, const InventorySession*> sessions;
    for (const auto& session : scan.groups.sessions) sessions[session.id] = &session;

    for (const auto& original : scan.entries) {
      InventoryEntry entry = original;
      entry.relativePath = prefix + "/" + original.relativePath;
      entry.id = newIds.at(original.id);
      auto remap = [&](std::optional<std::string>& ref) {
        if (!ref) return;
        auto it = newIds.find(*ref);
        if (it == newIds.end()) {
          ref.reset();
        } else {
          ref = it->second;
        }
      };
      remap(entry.duplicateOf);
      remap(entry.proxyOf);
      if (original.deviceId && original.sessionId) {
        auto device = devices.find(*original.deviceId);
        auto session = sessions.find(*original.sessionId);
        if (device != devices.end() && session != sessions.end()) {
          MergeHints hint;
          // The device id is hashed together with the root, so equal ids from two folders give
          // different keys.
          std::string deviceKey = scan.root;
          deviceKey.push_back('\0');
          deviceKey += device->second->id;
          hint.device.key = sha256Hex(deviceKey);
          hint.device.title = nameFinalRoot(device->second->title, scan.rootName);
          hint.device.evidence = device->second->evidence;
          // "root" means the scanned folder itself, which in a merged list no longer says which
          // one; the folder's name takes its place.
          hint.device.devicePath = device->second->evidence.devicePath == "root"
                                       ? scan.rootName
                                       : device->second->evidence.devicePath;
          std::string sessionKey = scan.root;
          sessionKey.push_back('\0');
          sessionKey += session->second->id;
          hint.session.key = sha256Hex(sessionKey);
          hint.session.title = session->second->title;
          hints[entry.id] = std::move(hint);
        }
      }
      entries.push_back(std::move(entry));
    }
    for (const auto& error : scan.errors) errors.emplace_back(scan.rootName, error);
    metrics.add(scan.metrics);
  }

  sortNatural(entries);
  deduplicate(entries);
  InventoryGroups groups = groupEntries(entries, hints);

  Json report;
  report["schema"] = kInventorySchema;
  report["version"] = kInventoryVersion;
  report["root"] = rootPaths;
  report["roots"] = rootPaths;
  report["selectedRoots"] = selectedRoots;
  report["rootName"] = std::to_string(scans.size()) + " תיקיות";
  report["reportFile"] = reportFile.string();
  report["entries"] = entriesToJson(entries);
  Json errorList = Json::array();
  for (const auto& [rootName, error] : errors) {
    Json e;
    e["root"] = rootName;
    e["relativePath"] = error.relativePath;
    e["code"] = error.code;
    errorList.push_back(std::move(e));
  }
  report["errors"] = std::move(errorList);
  report["groups"] = toJson(groups);
  report["summary"] = summarizeEntries(entries);
  report["metrics"] = metricsJson(metrics);
  return report;
}

struct Root {
  std::string path;
  std::optional<std::vector<std::string>> onlyFiles;
};

}  // namespace

// `video` and `audio` count included entries only, so a proxy clip adds to `proxies` but not to
// `video`. Two included videos, one proxy and one corrupt file give total 4, included 2, excluded
// 2.
Json summarizeEntries(const std::vector<InventoryEntry>& entries) {
  int total = 0, included = 0, video = 0, audio = 0, proxies = 0, duplicates = 0, corrupt = 0;
  for (const InventoryEntry& entry : entries) {
    ++total;
    const std::string& kind = entry.classification;
    const std::string& reason = entry.reason;
    if (entry.included()) {
      ++included;
      if (kind == "video") ++video;
      if (kind == "audio") ++audio;
    }
    if (reason == "proxy") ++proxies;
    if (reason == "exact-copy") ++duplicates;
    if (kind == "corrupt") ++corrupt;
  }
  Json summary;
  summary["total"] = total;
  summary["included"] = included;
  summary["excluded"] = total - included;
  summary["video"] = video;
  summary["audio"] = audio;
  summary["proxies"] = proxies;
  summary["duplicates"] = duplicates;
  summary["corrupt"] = corrupt;
  return summary;
}

Expected<Json> scan(const std::string& root, const ScanOptions& options, ScanCounters* counters) {
  FolderProgress progress;
  if (options.onProgress) {
    progress = [&](std::size_t completed, std::size_t total, const std::string& relativePath, bool cacheHit) {
      ScanProgress p;
      p.completed = completed;
      p.total = total;
      p.relativePath = relativePath;
      p.cacheHit = cacheHit;
      options.onProgress(p);
    };
  }
  auto folder = scanFolder(root, options.onlyFiles, options, progress, counters);
  if (!folder) return folder.failure();
  Json report = folderReportJson(*folder, nullptr);
  if (auto failure = writeReportCache(folder->reportFile, report)) return *failure;
  return report;
}

Expected<Json> scanMany(const std::vector<std::string>& givenRoots, const ScanOptions& options,
                        ScanCounters* counters) {
  std::vector<std::string> selected;
  std::set<std::string> seen;
  std::vector<std::string> folders;
  std::vector<std::string> fileFolders;  // in the order their first file was met
  std::map<std::string, std::vector<std::string>> setAside;
  for (const auto& given : givenRoots) {
    const std::string path = resolvePath(given);
    if (!seen.insert(path).second) continue;
    selected.push_back(path);
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return coded("FOLDER_UNREADABLE");
    if (S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode)) {
      folders.push_back(path);  // a link is refused by the folder scan
      continue;
    }
    const fs::path file(path);
    const std::string folder = file.parent_path().string();
    // Tested before the next line, which creates the key. The map is sorted by name, so this list
    // is what keeps the order met.
    if (!setAside.count(folder)) fileFolders.push_back(folder);
    setAside[folder].push_back(file.filename().string());
  }

  std::vector<Root> roots;
  for (const auto& folder : folders) roots.push_back({folder, std::nullopt});
  const std::set<std::string> folderSet(folders.begin(), folders.end());
  for (const auto& folder : fileFolders) {
    if (folderSet.count(folder)) continue;  // its files are in anyway
    roots.push_back({folder, setAside[folder]});
  }
  // Counted after the picks are gathered by folder: 6,000 files picked from one folder are one
  // root.
  if (roots.empty() || roots.size() > kMaxRoots) return coded("FOLDER_UNSAFE");

  const fs::path cacheRoot = resolvePath(options.cacheRoot.string());
  ScanOptions shared = options;
  // A failing runner cancels this token to stop the other one, so there has to be one even when
  // the caller gave none.
  if (!shared.cancelToken) shared.cancelToken = std::make_shared<CancelToken>();

  std::mutex progressMutex;
  std::vector<std::pair<std::size_t, std::size_t>> counts(roots.size(), {0, 0});
  std::vector<bool> reported(roots.size(), false);
  auto progressFor = [&](std::size_t rootIndex) -> FolderProgress {
    if (!options.onProgress) return {};
    return [&, rootIndex](std::size_t completed, std::size_t total, const std::string& relativePath, bool hit) {
      // Held through the caller's callback, so reports from two folders arrive one at a time.
      std::lock_guard lock(progressMutex);
      counts[rootIndex] = {completed, total};
      ScanProgress p;
      // A folder that has not reported yet counts as 0 of 0, so the total grows as folders start.
      // Folder 0 at 3 of 10 and folder 1 at 1 of 4 give 4 of 14.
      for (const auto& [c, t] : counts) {
        p.completed += c;
        p.total += t;
      }
      p.relativePath = relativePath;
      p.cacheHit = hit;
      if (roots.size() > 1) {
        p.rootIndex = rootIndex;
        p.roots = roots.size();
      }
      options.onProgress(p);
    };
  };

  if (roots.size() == 1) {
    auto folder = scanFolder(roots[0].path, roots[0].onlyFiles, shared, progressFor(0), counters);
    if (!folder) return folder.failure();
    Json report = folderReportJson(*folder, &selected);
    if (auto failure = writeReportCache(folder->reportFile, report)) return *failure;
    return report;
  }

  std::vector<std::optional<FolderScan>> scans(roots.size());
  std::atomic<std::size_t> next{0};
  std::mutex failureMutex;
  std::optional<Failure> firstFailure;
  std::mutex counterMutex;
  auto runner = [&] {
    while (!shared.cancelToken->isCancelled()) {
      const std::size_t i = next.fetch_add(1);
      if (i >= roots.size()) return;
      ScanCounters mine;
      auto folder = scanFolder(roots[i].path, roots[i].onlyFiles, shared, progressFor(i), &mine);
      if (folder) {
        Json report = folderReportJson(*folder, nullptr);
        // Turns a finished scan into a failed one, so both kinds of failure take the same path
        // below.
        if (auto failure = writeReportCache(folder->reportFile, report)) folder = *failure;
      }
      if (counters) {
        std::lock_guard lock(counterMutex);
        counters->probesStarted += mine.probesStarted;
        counters->cacheFileWrites += mine.cacheFileWrites;
        counters->cacheBytesWritten += mine.cacheBytesWritten;
      }
      if (!folder) {
        std::lock_guard lock(failureMutex);
        // Only the first is kept. Cancelling can make the other folder fail with "CANCELLED",
        // which must not hide the cause.
        if (!firstFailure) firstFailure = folder.failure();
        shared.cancelToken->cancel();
        return;
      }
      scans[i] = std::move(*folder);
    }
  };
  std::thread second(runner);
  runner();
  second.join();
  // Asked before the token, because a failure sets the token as well and would otherwise come out
  // as "CANCELLED". Both runners are finished, so no lock is needed.
  if (firstFailure) return *firstFailure;
  if (shared.cancelToken->isCancelled()) return coded("CANCELLED");

  std::vector<FolderScan> done;
  std::vector<std::string> rootPaths;
  for (auto& s : scans) {
    // Read before the next line moves the scan away. Each slot is filled here, as an unfinished
    // folder would have led to a return above.
    rootPaths.push_back(s->root);
    done.push_back(std::move(*s));
  }
  const fs::path reportFile = reportCachePath(cacheRoot, rootPaths);
  Json report = mergeFolders(done, selected, reportFile);
  if (auto failure = writeReportCache(reportFile, report)) return *failure;
  return report;
}

}  // namespace corvanite::folder_ingest
