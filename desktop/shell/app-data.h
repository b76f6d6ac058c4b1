// The per-user application data folder and the legacy folder's move.
//
// Linux form: $XDG_DATA_HOME (an absolute path; default ~/.local/share)
// joined with the identifier. `appDataPath` only forms the path;
// `appDataRoot` also creates it with its parents. Failures are texts: the
// folder cannot be determined (no usable $XDG_DATA_HOME or $HOME), or the
// system error of creating it. `migrateLegacyDataDir` renames the folder of
// the older identifier, beside it, into place when the current folder does
// not exist yet; it ignores every failure.
#pragma once

#include <filesystem>
#include <string>
#include <variant>

namespace corvanite::shell {

inline constexpr const char* kLegacyIdentifier = "co.il.quorlin.dassivo";

// A path, or the text of why there is none.
struct PathOrError {
  std::filesystem::path path;
  std::string error;  // non-empty on failure
  bool ok() const { return error.empty(); }
};

PathOrError appDataPath();
PathOrError appDataRoot();
void migrateLegacyDataDir();

}  // namespace corvanite::shell
