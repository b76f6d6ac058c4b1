// The update facility: looks at the feed, downloads a newer package, checks
// its signature and runs it as the setup's installer ("/S").
//
// `check` answers the update as the window reads it ({version,
// currentVersion, body, date, rawJson, installable, blockedBy}) or null when
// the feed offers nothing newer than the running version (a downgrade or the
// same version is never offered). `installable` is false, with `blockedBy`
// "UPDATE_NO_INSTALLER" (a build without a signature key),
// "UPDATE_NOT_INSTALLED" (the program does not run from the folder the
// installer writes, so a restart would start the old one) or
// "UPDATE_FOLDER_READONLY" (the program's folder cannot be written), when
// installing cannot run here. `downloadAndInstall` installs the update the
// last check found, telling its progress (start with the length, each chunk,
// finish); the package is streamed into a private temporary folder (mkdtemp)
// up to `maxPackageBytes`, verified from there and run from there; it refuses a package whose signature does not verify, one cut
// short, or one that would not be newer. Failures are texts "CODE: detail";
// feed failures: "UPDATE_FEED_INVALID", "UPDATE_NO_PACKAGE" (no entry for
// this platform) and those of `httpsGet`; install failures:
// "UPDATE_NOTHING_FOUND", "UPDATE_BUSY" (an install already runs),
// "UPDATE_INSTALL_FAILED", and the signature codes.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "engine/base/failure.h"
#include "engine/base/json-writer.h"

namespace corvanite::update {

struct UpdaterSettings {
  std::string feedUrl;
  std::string pubkey;            // empty: this build cannot install
  std::string currentVersion;
  std::string caFile;            // empty: the system's authorities
  std::filesystem::path installDir;  // the running program's folder
  // Where the installer puts the program; none: the per-user install folder.
  std::optional<std::filesystem::path> installTarget;
  std::string platform = "linux-x86_64";
  // A package larger than this is refused while it arrives (it is stored in
  // a private temporary folder, never held in memory).
  std::uint64_t maxPackageBytes = std::uint64_t{1} << 30;
};

struct UpdateEntry {
  std::string version, notes, date, url, signature;
  Json raw;
};

// The feed's entry for `platform`, from either the per-platform form
// ({"platforms": {name: {url, signature}}}) or the flat one ({url, signature}).
Expected<UpdateEntry> parseFeed(const std::string& text, const std::string& platform);

struct DownloadEvents {
  std::function<void(std::uint64_t contentLength)> started;
  std::function<void(std::uint64_t chunkLength)> progress;
  std::function<void()> finished;
};

class Updater {
 public:
  explicit Updater(UpdaterSettings settings);

  Expected<Json> check();
  // Empty text once the installer finished well.
  std::string downloadAndInstall(const DownloadEvents& events);

 private:
  std::string fetchAndInstall(const UpdateEntry& entry, const DownloadEvents& events);

  UpdaterSettings settings_;
  std::mutex mutex_;
  std::optional<UpdateEntry> found_;
  std::atomic<bool> installing_{false};
};

}  // namespace corvanite::update
