// The runtime-paths provider: the two folders this run settled on.
//
// The command line (or the sync worker, from its manifest) installs them once
// before any analysis module runs; modules read them to find the FFmpeg tools
// (`binariesRoot`) and the folders they own (`runtimesRoot`). Before
// `install`, both read as the defaults of a job without folders.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace corvanite::runtimes {

void install(const std::filesystem::path& binariesRoot, const std::filesystem::path& runtimesRoot);
std::filesystem::path binariesRoot();
std::filesystem::path runtimesRoot();

// Why a runtimes folder given as text cannot be used ("must not be empty",
// "must not hold a NUL character": the system would read it cut short, "must
// be an absolute path"), else nullopt.
std::optional<std::string> rootProblem(std::string_view root);

// ~/.corvanite/runtimes
std::filesystem::path defaultRuntimesRoot();
// <parent of the running program's folder>/binaries
std::filesystem::path defaultBinariesRoot();
// Folder of the running program (/proc/self/exe).
std::filesystem::path programFolder();

}  // namespace corvanite::runtimes
