// Temporaries left behind by engine runs that died (killed, crashed, power
// lost) and the sweep that removes them.
//
// Every writer of the engine names its temporary files with the id of the
// process writing them (see `temporaryOwner`). A later run deletes such a
// file once that process is gone; a temporary whose writer is still alive
// (another engine working on the same runtimes folder) is left alone, and a
// name that is not one of the engine's own forms is never touched.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>

namespace corvanite::cli {

// The process id inside one of the engine's temporary names, else nullopt:
//   "<name>.part-<pid>-<ms>.wav"           corrected audio copies
//   ".inventory-<pid>-<12 hex>.tmp", ".report-<pid>-<12 hex>.tmp"   inventory cache
//   "<name>.tmp-<pid>-<ms>", "<name>.part-<pid>"                    solver caches
//   "<name>.tmp<pid>"                      envelope cache, kept samples
//   "unfinished-<pid>-<n>.pcm.tmp"          samples kept while a file is corrected
//   "<name>.<pid>.<16 hex>.tmp"            atomic files (results, exports)
//   ".<piece>.wav.<pid>.partial"           mic pieces
//   "<name>.<pid>.part"                    portable copies
std::optional<pid_t> temporaryOwner(const std::string& name);

// Whether a process with this id still runs (any owner); a zombie does not.
bool processAlive(pid_t pid);

// Removes the regular files in `folder` (below it too when `recursive`)
// whose names are engine temporaries of dead processes and begin with
// `prefix`. Links are never followed; errors are ignored. Returns how many
// files were removed.
std::size_t sweepDeadTemporaries(const std::filesystem::path& folder, bool recursive,
                                 const std::string& prefix = "");

// Sweeps an export's output folder: temporaries of the export file
// `exportName` there, and in every "<name>_media" and "<name>_mic" folder in
// it the temporaries of portable copies and mic pieces (an export killed
// while writing another name's). Returns how many files were removed.
std::size_t sweepExportFolder(const std::filesystem::path& folder, const std::string& exportName);

// Sweeps the folders the engine writes in the runtimes folder (caches,
// corrected copies, jobs, the exports' own fallback piece folders below
// "mic-pieces") and the waveform cache beside
// it; nothing else.
std::size_t sweepRuntimes(const std::filesystem::path& runtimesRoot);

}  // namespace corvanite::cli
