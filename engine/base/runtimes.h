// The runtime-paths provider: the two folders this run settled on.
//
// The command line (or the sync worker, from its manifest) installs them once
// before any analysis module runs; modules read them to find the FFmpeg tools
// (`binariesRoot`) and the folders they own (`runtimesRoot`). Before
// `install`, both read as the defaults of a job without folders.
#pragma once

#include <filesystem>

namespace corvanite::runtimes {

void install(const std::filesystem::path& binariesRoot, const std::filesystem::path& runtimesRoot);
std::filesystem::path binariesRoot();
std::filesystem::path runtimesRoot();

// ~/.corvanite/runtimes
std::filesystem::path defaultRuntimesRoot();
// <parent of the running program's folder>/binaries
std::filesystem::path defaultBinariesRoot();
// Folder of the running program (/proc/self/exe).
std::filesystem::path programFolder();

}  // namespace corvanite::runtimes
