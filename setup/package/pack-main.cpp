// corvanite-pack: builds the installer package from the installer stub and
// the built programs: stub + tar archive + trailer (see package-trailer.h),
// and writes the expected installed size as decimal text for the setup.
//
//   corvanite-pack <stub> <package-out> <size-out> <bin-folder> <icon> <program>...
//
// A program missing from the bin folder is left out with a warning, so the
// package builds whichever programs exist.
#include <archive.h>
#include <archive_entry.h>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "engine/base/atomic-file.h"
#include "setup/package/package-trailer.h"

namespace fs = std::filesystem;
using namespace corvanite;

namespace {

// Room for the two FFmpeg links the installer adds.
constexpr std::uint64_t kLinkBytes = 32;

la_ssize_t appendBytes(archive*, void* out, const void* data, size_t size) {
  static_cast<std::string*>(out)->append(static_cast<const char*>(data), size);
  return static_cast<la_ssize_t>(size);
}

bool addFile(archive* tar, const std::string& name, const std::string& content, int mode,
             std::int64_t mtime) {
  archive_entry* entry = archive_entry_new();
  archive_entry_set_pathname(entry, name.c_str());
  archive_entry_set_filetype(entry, AE_IFREG);
  archive_entry_set_perm(entry, mode);
  archive_entry_set_size(entry, static_cast<la_int64_t>(content.size()));
  archive_entry_set_mtime(entry, mtime, 0);
  const bool ok = archive_write_header(tar, entry) == ARCHIVE_OK &&
                  archive_write_data(tar, content.data(), content.size()) ==
                      static_cast<la_ssize_t>(content.size());
  archive_entry_free(entry);
  return ok;
}

int fail(const std::string& what) {
  std::cerr << "corvanite-pack: " << what << "\n";
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 7) return fail("usage: corvanite-pack <stub> <out> <size-out> <bin-folder> <icon> <program>...");
  const fs::path binFolder = argv[4];
  auto stub = readFileText(argv[1]);
  auto icon = readFileText(argv[5]);
  if (!stub || !icon) return fail("the stub or the icon cannot be read");

  std::string tarBytes;
  archive* tar = archive_write_new();
  archive_write_set_format_pax_restricted(tar);
  archive_write_set_bytes_in_last_block(tar, 1);
  archive_write_open2(tar, &tarBytes, nullptr, appendBytes, nullptr, nullptr);

  std::uint64_t installedBytes = kLinkBytes;
  std::vector<std::string> missing;
  for (int i = 6; i < argc; ++i) {
    const std::string name = argv[i];
    const fs::path program = binFolder / name;
    struct stat info {};
    if (stat(program.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
      missing.push_back(name);
      continue;
    }
    auto content = readFileText(program);
    if (!content || !addFile(tar, name, *content, 0755, info.st_mtime)) return fail("cannot pack " + name);
    installedBytes += content->size();
  }
  if (!addFile(tar, "icons/128x128.png", *icon, 0644, 0)) return fail("cannot pack the icon");
  installedBytes += icon->size();
  if (archive_write_close(tar) != ARCHIVE_OK) return fail(archive_error_string(tar));
  archive_write_free(tar);

  if (!missing.empty()) {
    std::cerr << "corvanite-pack: warning: not built, left out of the installer:";
    for (const auto& name : missing) std::cerr << " " << name;
    std::cerr << "\n";
  }
  const std::string package = setup::assemblePackage(*stub, tarBytes);
  AtomicWriteOptions executable;
  executable.mode = 0755;
  executable.flush = false;
  if (auto failed = writeFileAtomic(argv[2], package, executable)) return fail(failed->detail);
  AtomicWriteOptions plain;
  plain.flush = false;
  if (auto failed = writeFileAtomic(argv[3], std::to_string(installedBytes), plain)) return fail(failed->detail);
  return 0;
}
