// Start-up housekeeping: deletes files that have grown old in the folders
// that fill up with job, export, cache and waveform files.
//
// Ages are whole days of 86,400 s against a file's last-write time; a file
// strictly older than the cut-off goes, one exactly at it stays. The walk
// never follows a link (every step is relative to an open folder descriptor,
// opened without following links), never leaves the mount it started on
// (another file system, or a bind mount of this one, is passed over whole),
// deletes only regular files and folders it emptied itself, and never
// removes the folder it was given. Every failure is ignored. The clock is injected so the boundary can be tested.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>

namespace corvanite::shell {

using SystemClockFn = std::function<std::chrono::system_clock::time_point()>;

// Deletes the old files below `folder` (relative to `parentFd`, or an
// absolute path with AT_FDCWD); each folder level takes its own cut-off.
void pruneStaleFiles(int parentFd, const std::filesystem::path& folder, int days,
                     const SystemClockFn& now);

// One pass over the swept folders of the application data folder `root`.
void housekeepingSweep(const std::filesystem::path& root, const SystemClockFn& now);

// The start-up hook: legacy move, then one housekeeping pass on a detached
// thread when the application data folder is available.
void setupDesktopApp();

}  // namespace corvanite::shell
