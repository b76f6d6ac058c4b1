// What a failed export leaves behind, and taking it away again.
//
// `ExportLeftovers` watches the folders an export may write into (the
// "_media" and "_mic" folders beside the file, the fallback piece folder):
// `watch` notes whether a folder exists and which names it holds, and sweeps
// temporaries of dead engine runs from it. `undo` removes a watched folder
// the export created, with everything in it, and from a folder that was
// already there only the names that appeared since; nothing that was there
// before is touched. Errors while removing are ignored.
#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace corvanite::cli {

class ExportLeftovers {
 public:
  void watch(const std::filesystem::path& folder);
  void undo();

 private:
  struct Watched {
    std::filesystem::path folder;
    bool existed = false;
    std::set<std::string> names;
  };
  std::vector<Watched> watched_;
};

}  // namespace corvanite::cli
