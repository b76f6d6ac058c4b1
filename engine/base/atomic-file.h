// Files written for later use: the whole content or nothing.
//
// `writeFileAtomic` writes under a temporary name in the target folder
// (created exclusively, never following a link), flushes when asked, and
// renames it over the target. On every failure the temporary file is removed
// and the target is left as it was. Failures are `Failure` values whose code
// is the errno name ("EACCES", "ENOSPC", "ENOENT", ...).
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "engine/base/failure.h"

namespace corvanite {

struct AtomicWriteOptions {
  // Temporary file name inside the target folder; empty means
  // "<target name>.<pid>.<random>.tmp".
  std::string tempName;
  bool flush = true;       // fsync the file before the rename
  mode_t mode = 0644;      // permissions of the new file
};

// Returns std::nullopt on success.
std::optional<Failure> writeFileAtomic(const std::filesystem::path& target,
                                       std::string_view content,
                                       const AtomicWriteOptions& options = {});

// For content produced in pieces (an encoder writing a WAV, say): open a
// temporary file beside the target, write, then commit or drop. Destruction
// without commit removes the temporary file.
class AtomicFile {
 public:
  static Expected<std::unique_ptr<AtomicFile>> open(const std::filesystem::path& target,
                                                    const AtomicWriteOptions& options = {});
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  const std::filesystem::path& tempPath() const { return tempPath_; }
  std::optional<Failure> write(std::string_view bytes);
  std::optional<Failure> commit();  // flush (when asked), close, rename
  // The same under another file name in the target's folder (a name known
  // only once the content is whole).
  std::optional<Failure> commitAs(const std::string& fileName);
  void drop();                      // close and remove the temporary file

 private:
  AtomicFile(std::filesystem::path target, std::filesystem::path temp, int fd, bool flush);
  std::filesystem::path target_;
  std::filesystem::path tempPath_;
  int fd_ = -1;
  bool flush_ = true;
  bool done_ = false;
};

// Reads a whole regular file; fails with the errno code.
Expected<std::string> readFileText(const std::filesystem::path& path);

}  // namespace corvanite
