// Helpers for the shell's tests: a private application data folder and a
// resource folder holding a fake engine written as a shell script.
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/support/temp-folder.h"

namespace corvanite::testing {

inline void writeText(const std::filesystem::path& file, const std::string& text) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

inline std::string readText(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// $XDG_DATA_HOME points into a private folder for the life of the object.
class DataHome {
 public:
  DataHome() { ::setenv("XDG_DATA_HOME", (temp_.path() / "data").c_str(), 1); }
  ~DataHome() { ::unsetenv("XDG_DATA_HOME"); }
  std::filesystem::path dataHome() const { return temp_.path() / "data"; }
  std::filesystem::path appData() const { return dataHome() / "com.corvanite.desktop"; }
  const std::filesystem::path& base() const { return temp_.path(); }

 private:
  TempFolder temp_;
};

// A resource folder: `engine` running `script` under /bin/sh, the engine's
// worker marker and a binaries folder holding "ffmpeg".
inline std::filesystem::path makeResources(const std::filesystem::path& folder,
                                           const std::string& script) {
  namespace fs = std::filesystem;
  writeText(folder / "engine", "#!/bin/sh\n" + script + "\n");
  ::chmod((folder / "engine").c_str(), 0755);
  writeText(folder / "engine-worker", "");
  fs::create_directories(folder / "binaries" / "ffmpeg");
  return folder;
}

}  // namespace corvanite::testing
