/*
 * Keeps the probe results of a scanned folder on disk and decides which results are worth keeping.
 * The recorder wraps the process runner and notes files whose run was cut short; isCacheable
 * consults those notes and the file's permissions. Entries gather in memory under the ProbeCache's
 * data lock, and flush writes them as one whole file through a private temporary. Loading belongs
 * before the first put, because it replaces the entries held in memory.
 */
#include "engine/media/folder-ingest-cache.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/base/atomic-file.h"
#include "engine/base/hashing.h"

namespace corvanite::folder_ingest {
namespace {

namespace fs = std::filesystem;

// The low 48 bits print as exactly twelve digits, with leading zeros. Each thread has its own
// generator, so no lock is needed.
std::string randomHex12() {
  static thread_local std::mt19937_64 gen{std::random_device{}()};
  char buf[17];
  std::snprintf(buf, sizeof buf, "%012llx", static_cast<unsigned long long>(gen() & 0xffffffffffffULL));
  return buf;
}

// The media path of an ffprobe request: its last argument, behind "file:".
std::string probedPath(const ProcessRequest& request) {
  if (request.argv.empty()) return "";
  const std::string& last = request.argv.back();
  return last.rfind("file:", 0) == 0 ? last.substr(5) : last;
}

bool endedOutsideTheFile(const ProcessResult& result) {
  if (!result.started || result.timedOut || result.idleTimedOut || result.outputLimitHit || result.cancelled) {
    return true;
  }
  // Only signals normally sent from outside count. A crash such as SIGSEGV is left out, since the
  // file's own content can provoke it.
  const int sig = result.termSignal;
  return sig == SIGKILL || sig == SIGTERM || sig == SIGINT || sig == SIGHUP;
}

// Tries a real open instead of reading mode bits. O_NONBLOCK keeps a FIFO from stalling the call,
// and O_NOFOLLOW makes a link fail with ELOOP, which, like a missing file, does not count as
// denied.
bool deniedToUs(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) {
    ::close(fd);
    return false;
  }
  return errno == EACCES || errno == EPERM;
}

}  // namespace

std::string cacheKey(std::string_view text) { return sha256Hex(text).substr(0, 32); }

fs::path probeCachePath(const fs::path& cacheRoot, const std::string& absoluteRoot) {
  return cacheRoot / (cacheKey(absoluteRoot) + ".json");
}

fs::path reportCachePath(const fs::path& cacheRoot, const std::vector<std::string>& absoluteRoots) {
  std::string joined;
  for (std::size_t i = 0; i < absoluteRoots.size(); ++i) {
    // A path cannot contain a zero byte, so the roots /a and /b never join to the same text as
    // another list. Order counts: /b, /a names a different report.
    if (i > 0) joined.push_back('\0');
    joined += absoluteRoots[i];
  }
  return cacheRoot / "reports" / (cacheKey(joined) + "-latest.json");
}

// Compares path text without resolving links. With root /m/a, /m/a/x.wav becomes x.wav and is
// inside, while /m/ab/x.wav becomes ../ab/x.wav and is outside.
bool liesInside(const fs::path& file, const fs::path& root) {
  const fs::path relative = file.lexically_normal().lexically_relative(root.lexically_normal());
  if (relative.empty()) return false;  // on another root: outside
  if (relative == ".") return true;    // the root itself
  if (relative.is_absolute()) return false;
  // The whole first component is compared, so a file named ..take still counts as inside.
  return *relative.begin() != "..";
}

std::optional<Failure> makePrivateFolder(const fs::path& folder) {
  if (folder.empty()) return std::nullopt;
  struct stat st {};
  if (::stat(folder.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return std::nullopt;
    return Failure{"ENOTDIR", "not a folder: " + folder.string()};
  }
  // Parents are made first. The root is its own parent, so an empty path is passed there to end
  // the recursion.
  if (auto failure = makePrivateFolder(folder.parent_path() == folder ? fs::path() : folder.parent_path())) {
    return failure;
  }
  // EEXIST is accepted because another thread or process may create the folder between the stat
  // and this call.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    // Saved at once, as building the message may change errno.
    const int err = errno;
    return Failure{errnoCode(err), "cannot create " + folder.string()};
  }
  return std::nullopt;
}

std::optional<Failure> writeCacheFile(const fs::path& target, std::string_view content, const std::string& prefix) {
  if (auto failure = makePrivateFolder(target.parent_path())) return failure;
  AtomicWriteOptions options;
  options.tempName = prefix + std::to_string(::getpid()) + "-" + randomHex12() + ".tmp";
  options.flush = true;
  options.mode = 0600;
  return writeFileAtomic(target, content, options);
}

Json toolIdentity(const std::string& ffprobePath) {
  std::string resolved = resolveProgram(ffprobePath.empty() ? "ffprobe" : ffprobePath);
  if (resolved.empty()) resolved = ffprobePath;
  std::error_code ec;
  // Following links to the real file means that a link pointed at another ffprobe changes the
  // identity.
  const fs::path real = fs::canonical(resolved, ec);
  if (!ec) resolved = real.string();
  Json identity;
  identity["path"] = resolved;
  struct stat st {};
  if (::stat(resolved.c_str(), &st) == 0) {
    identity["size"] = static_cast<double>(st.st_size);
    // Whole milliseconds: 5 s and 250999999 ns give 5250.
    identity["mtimeMs"] = static_cast<double>(st.st_mtim.tv_sec) * 1000.0 +
                          static_cast<double>(st.st_mtim.tv_nsec / 1000000);
  } else {
    identity["size"] = 0;
    identity["mtimeMs"] = 0;
  }
  return identity;
}

ProcessResult ProbeRunRecorder::run(const ProcessRequest& request) {
  ProcessResult result = inner_.run(request);
  if (result.started) started_.fetch_add(1);
  if (endedOutsideTheFile(result)) {
    // Locked only after the run, so parallel probes do not wait for each other. A noted path stays
    // noted for the recorder's life, even if a later probe of it succeeds.
    std::lock_guard lock(mutex_);
    environmental_.insert(probedPath(request));
  }
  return result;
}

bool ProbeRunRecorder::environmentalFailure(const std::string& absolutePath) const {
  std::lock_guard lock(mutex_);
  return environmental_.count(absolutePath) > 0;
}

bool isCacheable(const InventoryEntry& entry, const ProbeRunRecorder* recorder) {
  const std::string& reason = entry.reason;
  const bool readFailure = reason == "unreadable" || reason == "probe-failed" || reason == "fingerprint-failed";
  if (!readFailure) return true;
  // Without a recorder this test is skipped, and a failed probe is judged by the file's
  // permissions alone.
  if (reason == "probe-failed" && recorder && recorder->environmentalFailure(entry.absolutePath)) return false;
  return !deniedToUs(entry.absolutePath);
}

ProbeCache::ProbeCache(fs::path file, std::string absoluteRoot, Json tool)
    : file_(std::move(file)), root_(std::move(absoluteRoot)), tool_(std::move(tool)) {}

void ProbeCache::load() {
  auto text = readFileText(file_);
  if (!text) return;
  try {
    Json doc = parseJson(*text);
    if (!doc.is_object()) return;
    if (doc.value("schema", Json()) != Json(kProbeCacheSchema)) return;
    if (doc.value("root", Json()) != Json(root_)) return;
    // The tool's path, size and time are compared together, so an ffprobe replaced in place drops
    // the whole cache.
    if (doc.value("tool", Json()) != tool_) return;
    if (!doc.contains("entries") || !doc.at("entries").is_object()) return;
    std::lock_guard lock(dataMutex_);
    entries_ = std::move(doc.at("entries"));
  } catch (const std::exception&) {
    // A damaged cache is ignored and rewritten.
  }
}

std::optional<InventoryEntry> ProbeCache::lookup(const std::string& relativePath, const std::string& signature) const {
  std::lock_guard lock(dataMutex_);
  auto it = entries_.find(relativePath);
  if (it == entries_.end() || !it->is_object()) return std::nullopt;
  auto sig = it->find("signature");
  if (sig == it->end() || !sig->is_string() || sig->get_ref<const std::string&>() != signature) return std::nullopt;
  // Converted while the lock is held, because a put on another thread could change the object the
  // iterator points into.
  return entryFromJson(*it);
}

void ProbeCache::put(const std::string& relativePath, const InventoryEntry& entry) {
  Json value = toJson(entry);
  std::lock_guard lock(dataMutex_);
  entries_[relativePath] = std::move(value);
  ++pending_;
  entriesPut_.fetch_add(1);
}

std::optional<Failure> ProbeCache::flush(bool force) {
  // Held until the file is written, whereas dataMutex_ is released once the text is built, so
  // lookups and puts go on during the disk write. The order is writeMutex_ first, then dataMutex_.
  std::lock_guard writeLock(writeMutex_);
  std::string text;
  {
    std::lock_guard lock(dataMutex_);
    if (pending_ == 0) return std::nullopt;
    const auto now = std::chrono::steady_clock::now();
    // With the defaults, 40 new entries 1.5 s after the last write wait; they are written once
    // there are 100 or 2 s have passed.
    if (!force && pending_ < batch && now - lastWrite_ < interval) return std::nullopt;
    // The header, then the entries written in place (no copy of a large object).
    Json header;
    header["schema"] = kProbeCacheSchema;
    header["root"] = root_;
    header["tool"] = tool_;
    text = toJsonText(header);
    // Drops the header's closing brace so that the entries can follow inside the same object. This
    // relies on toJsonText ending in that brace, with nothing after it.
    text.pop_back();
    text += ",\"entries\":" + toJsonText(entries_) + "}";
    pending_ = 0;
    lastWrite_ = now;
  }
  if (auto failure = writeCacheFile(file_, text, ".inventory-")) return failure;
  writes_.fetch_add(1);
  bytesWritten_.fetch_add(text.size());
  return std::nullopt;
}

}  // namespace corvanite::folder_ingest
