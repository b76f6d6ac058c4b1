/*
 * Fetches the feed, remembers an update newer than the running version, and on request downloads,
 * verifies and runs its package. A check must come first: it stores the entry in `found_`, and the
 * install works on a copy of it. The mutex guards only that entry and is not held during network
 * work, while the atomic flag admits one install at a time. Errors travel as Failure values out of
 * the feed functions and as texts out of the install functions, where an empty text means success.
 */
#include "desktop/update/updater.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <utility>

#include "desktop/update/https-get.h"
#include "desktop/update/update-signature.h"
#include "desktop/update/update-version.h"
#include "engine/base/json-depth.h"
#include "engine/base/process-runner.h"
#include "desktop/common/install-location.h"

namespace corvanite::update {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string text(const Failure& f) { return f.code + ": " + f.detail; }

std::string stringAt(const Json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A private folder (mkdtemp) for one downloaded package, gone with the object.
class PackageFolder {
 public:
  PackageFolder() {
    std::string folder = (fs::temp_directory_path() / "corvanite-update-XXXXXX").string();
    // When mkdtemp fails, `path_` stays empty; the caller tests for that, and the destructor then
    // has nothing to remove.
    if (::mkdtemp(folder.data()) != nullptr) path_ = folder;
  }
  ~PackageFolder() {
    std::error_code ec;
    // The error_code form reports a failed removal without throwing, which a destructor must not
    // do.
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  PackageFolder(const PackageFolder&) = delete;
  PackageFolder& operator=(const PackageFolder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Closes a descriptor however the scope ends.
struct FileHandle {
  int fd = -1;
  ~FileHandle() {
    if (fd >= 0) ::close(fd);
  }
};

// Runs the package and waits up to ten minutes for it. An empty result means success; otherwise
// the installer's own error output follows the code, or a fixed phrase when it wrote none.
std::string runInstaller(const fs::path& file) {
  ProcessRequest request;
  request.argv = {file.string(), "/S"};
  request.timeLimit = 10min;
  const ProcessResult result = systemProcessRunner().run(request);
  if (result.succeeded()) return {};
  return "UPDATE_INSTALL_FAILED: " + (result.err.empty() ? std::string("the installer failed") : result.err);
}

// True when the installer writes the folder the program runs from.
bool runsFromInstallFolder(const UpdaterSettings& settings) {
  std::filesystem::path target;
  if (settings.installTarget) {
    target = *settings.installTarget;
  } else {
    Expected<fs::path> folder = setup::installFolder();
    // An unknown install folder counts as "not installed", so the check reports the update but
    // marks it as not installable.
    if (!folder) return false;
    target = *folder;
  }
  std::error_code ec1, ec2;
  // Both paths are resolved first, so a symbolic link or a ".." in one of them does not make the
  // same folder look like two. If either cannot be resolved, the answer is false.
  const fs::path running = fs::weakly_canonical(settings.installDir, ec1);
  const fs::path installed = fs::weakly_canonical(target, ec2);
  return !ec1 && !ec2 && running == installed;
}

}  // namespace

Expected<UpdateEntry> parseFeed(const std::string& body, const std::string& platform) {
  const Json feed = parseOrDiscarded(body);
  if (!feed.is_object() || stringAt(feed, "version").empty()) {
    return Failure{"UPDATE_FEED_INVALID", "the feed is not an update document"};
  }
  UpdateEntry entry;
  entry.version = stringAt(feed, "version");
  entry.notes = stringAt(feed, "notes");
  entry.date = stringAt(feed, "pub_date");
  entry.raw = feed;
  // In the flat form the address and signature sit in the feed itself. Once "platforms" is
  // present, only the entry under it counts, and a flat "url" beside it is ignored.
  Json where = feed;
  if (feed.contains("platforms")) {
    const Json& platforms = feed["platforms"];
    if (!platforms.is_object() || !platforms.contains(platform) || !platforms[platform].is_object()) {
      return Failure{"UPDATE_NO_PACKAGE", "no package for " + platform};
    }
    where = platforms[platform];
  }
  entry.url = stringAt(where, "url");
  entry.signature = stringAt(where, "signature");
  if (entry.url.empty() || entry.signature.empty()) {
    return Failure{"UPDATE_NO_PACKAGE", "no package for " + platform};
  }
  return entry;
}

Updater::Updater(UpdaterSettings settings) : settings_(std::move(settings)) {}

// A failed download or an unusable feed returns before `found_` is touched, so an update found by
// an earlier check can still be installed.
Expected<Json> Updater::check() {
  HttpsGet get;
  get.url = settings_.feedUrl;
  get.caFile = settings_.caFile;
  get.timeLimit = 30s;
  Expected<std::string> body = httpsGet(get);
  if (!body) return body.failure();
  Expected<UpdateEntry> entry = parseFeed(*body, settings_.platform);
  if (!entry) return entry.failure();
  std::lock_guard lock(mutex_);
  if (!isOlderVersion(settings_.currentVersion, entry->version)) {
    // Forgets an earlier find, so that a later install cannot use an entry the feed no longer
    // offers.
    found_.reset();
    return Json(nullptr);
  }
  found_ = *entry;
  Json answer = Json::object();
  answer["version"] = entry->version;
  answer["currentVersion"] = settings_.currentVersion;
  answer["body"] = entry->notes;
  answer["date"] = entry->date;
  answer["rawJson"] = entry->raw;
  // The first reason that applies wins: without a key the folders are not looked at, and write
  // access is tested only once the program is known to run from the install folder.
  std::string blockedBy;
  if (settings_.pubkey.empty()) {
    blockedBy = "UPDATE_NO_INSTALLER";
  } else if (!runsFromInstallFolder(settings_)) {
    blockedBy = "UPDATE_NOT_INSTALLED";
  } else if (::access(settings_.installDir.c_str(), W_OK) != 0) {
    blockedBy = "UPDATE_FOLDER_READONLY";
  }
  answer["installable"] = blockedBy.empty();
  if (!blockedBy.empty()) answer["blockedBy"] = blockedBy;
  return answer;
}

std::string Updater::downloadAndInstall(const DownloadEvents& events) {
  std::optional<UpdateEntry> entry;
  {
    std::lock_guard lock(mutex_);
    // Works on a copy, so a check that runs during the download can replace or clear `found_`
    // without changing the address or signature in use here.
    entry = found_;
  }
  if (!entry) return "UPDATE_NOTHING_FOUND: check for an update first";
  if (!isOlderVersion(settings_.currentVersion, entry->version)) {
    return "UPDATE_NOTHING_FOUND: " + entry->version + " is not newer than " + settings_.currentVersion;
  }
  if (settings_.pubkey.empty()) return "UPDATE_NO_INSTALLER: this build cannot install updates";
  bool idle = false;
  // Swaps false for true in one atomic step, so of two simultaneous calls exactly one goes on and
  // the other gets UPDATE_BUSY. The flag is cleared again whether the install succeeded or failed.
  if (!installing_.compare_exchange_strong(idle, true)) return "UPDATE_BUSY: an update is being installed";
  const std::string error = fetchAndInstall(*entry, events);
  installing_ = false;
  return error;
}

std::string Updater::fetchAndInstall(const UpdateEntry& found, const DownloadEvents& events) {
  // The package goes straight to a file of its own: memory stays bounded
  // whatever the server sends, announced length or not.
  PackageFolder folder;
  if (folder.path().empty()) return "UPDATE_INSTALL_FAILED: no private folder";
  const fs::path file = folder.path() / "corvanite-setup";
  {
    FileHandle out;
    // O_EXCL and O_NOFOLLOW make the open fail if anything, even a link, already has this name.
    // Mode 0700 includes the execute bit, which `runInstaller` needs to start the file.
    out.fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
    if (out.fd < 0) return "UPDATE_INSTALL_FAILED: cannot write the package";
    HttpsGet get;
    get.url = found.url;
    get.caFile = settings_.caFile;
    get.maxBytes = settings_.maxPackageBytes;
    get.timeLimit = 30min;
    get.onStart = [&](std::uint64_t length) {
      if (events.started) events.started(length);
    };
    get.onChunk = [&](std::string_view chunk) {
      if (events.progress) events.progress(chunk.size());
    };
    Expected<std::uint64_t> written = httpsDownload(get, out.fd);
    if (!written) return text(written.failure());
    // Closed by hand because a write error may surface only here, and because Linux refuses to
    // execute a file that is still open for writing. Setting the descriptor to -1 on both paths
    // keeps FileHandle from closing the same number twice.
    if (::close(out.fd) != 0) {
      out.fd = -1;
      return "UPDATE_INSTALL_FAILED: cannot write the package";
    }
    out.fd = -1;
  }
  {
    FileHandle in;
    in.fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in.fd < 0) return "UPDATE_INSTALL_FAILED: cannot read the package";
    const std::string refused = verifyPackageFile(in.fd, found.signature, settings_.pubkey);
    if (!refused.empty()) return refused + ": the package's signature does not verify";
  }
  // Sent once the signature has verified but before the installer starts, so "finished" speaks of
  // the download and not of the installation.
  if (events.finished) events.finished();
  return runInstaller(file);
}

}  // namespace corvanite::update
