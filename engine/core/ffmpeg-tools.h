// Where the FFmpeg tools are.
//
// Every module that probes or decodes media asks here for `ffmpeg` and
// `ffprobe`; nothing else searches for them. Looked for under
// <folder>/ffmpeg/<platformArch()>/ in, in order: the run's binaries folder,
// the folder `binaries` beside the program's folder, and the folder
// `binaries` two levels above it. The first that exists wins and is
// remembered for the life of the process; with none, the bare tool name is
// returned and the system's PATH resolves it when the tool starts. Never fails.
#pragma once

#include <string>

namespace corvanite::envelope {

// "linux-x64" or "linux-arm64".
std::string platformArch();

std::string ffmpegPath();
std::string ffprobePath();

// Whether a tool path (or bare name, looked up in PATH) names an executable file.
bool toolUsable(const std::string& pathOrName);

}  // namespace corvanite::envelope
