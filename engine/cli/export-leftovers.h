// What a failed export leaves behind, and taking it away again.
//
// An export notes every file and folder it makes as it makes them; `undo`
// removes exactly those, newest first (a folder only when it is empty by
// then), and a folder private to this run (made under a unique name) with
// whatever is in it. Nothing another run made in a shared folder
// (a concurrent export's pieces, a piece this run only reused) is touched.
// Safe to call from several threads; errors while removing are ignored.
#pragma once

#include <filesystem>
#include <mutex>
#include <vector>

namespace corvanite::cli {

class ExportLeftovers {
 public:
  // Makes `folder` with its parents and notes the ones this call created.
  // Answers whether it is a folder now.
  bool makeFolder(const std::filesystem::path& folder);
  // A file or folder this run created.
  void made(const std::filesystem::path& path);
  void madePrivateFolder(const std::filesystem::path& folder);
  void undo();

 private:
  std::mutex mutex_;
  std::vector<std::filesystem::path> made_, privateFolders_;
};

}  // namespace corvanite::cli
