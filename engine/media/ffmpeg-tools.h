// Where the FFmpeg tools are.
//
// Every module that probes or decodes media asks here for `ffmpeg` and
// `ffprobe`; nothing else searches for them. Looked for under
// <folder>/ffmpeg/<platformArch()>/ in, in order: the run's binaries folder,
// the folder `binaries` beside the program's folder, and the folder
// `binaries` two levels above it. The first that exists wins and is
// remembered for the life of the process; with none, the bare tool name is
// returned and the system's PATH resolves it when the tool starts. Never fails.
//
// A tool found in a binaries folder is used only when it, its link target and
// every folder above them belong to root or to this user and nobody else may
// write them (a root-owned sticky folder such as /tmp is fine): a folder that
// another user can change would let that user choose the programs run on
// this user's media. A refused tool is skipped and remembered for the log.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace corvanite::envelope {

// "linux-x64" or "linux-arm64".
std::string platformArch();

std::string ffmpegPath();
std::string ffprobePath();

// Whether a tool path (or bare name, looked up in PATH) names an executable file.
bool toolUsable(const std::string& pathOrName);

// Why `path` may not be trusted as a program (see above), or nullopt.
std::optional<std::string> untrustedReason(const std::string& path);

struct RefusedTool {
  std::string path;
  std::string reason;
};
// Tools refused so far; looks both tools up first.
std::vector<RefusedTool> refusedTools();

}  // namespace corvanite::envelope
