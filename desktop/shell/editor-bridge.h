// Finding and starting Adobe Premiere Pro for the export hand-off.
//
// `premiereSearchRoots` builds the folders to look in from the environment
// (ProgramW6432, ProgramFiles, ProgramFiles(x86), each joined with "Adobe",
// then the fixed "C:\Program Files\Adobe"), consecutive duplicates collapsed.
// `findPremiereCandidates` lists each absolute root for "Adobe Premiere Pro*"
// folders (exact case) holding "Adobe Premiere Pro.exe"; unreadable roots and
// entries are skipped, and so is a relative root (here the fixed Windows
// folder is one), which would be looked up below the current folder. `choosePremiere` is the pure choice: the highest version
// number in the installation folder's name wins ("2025" over "2024", "10"
// over "9"); equal versions fall back to natural path order, the later wins.
// `sendToEditor` answers "PREMIERE_NOT_FOUND" for any target but "premiere"
// or when nothing is installed (always, on Linux); `editorRunning` answers
// false for any target but "premiere" and whenever the check cannot run.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace corvanite::shell {

inline constexpr const char* kPremiereTarget = "premiere";
inline constexpr const char* kPremiereNotFound = "PREMIERE_NOT_FOUND";
inline constexpr const char* kPremiereExe = "Adobe Premiere Pro.exe";

using EnvFn = std::function<std::optional<std::string>(const char* name)>;

std::vector<std::filesystem::path> premiereSearchRoots(const EnvFn& env);
std::vector<std::filesystem::path> findPremiereCandidates(
    const std::vector<std::filesystem::path>& roots);
std::optional<std::filesystem::path> choosePremiere(
    const std::vector<std::filesystem::path>& candidates);

// Empty on success (the editor was started with `path`), else the rejection text.
std::string sendToEditor(const std::string& target, const std::string& path);
bool editorRunning(const std::string& target);

}  // namespace corvanite::shell
