/*
 * Spawns the program with its file actions and attributes set up beforehand, and reports only
 * whether the spawn succeeded; the child's pid is dropped.
 */
#include "setup/app/app-launch.h"

#include <fcntl.h>
#include <spawn.h>
#include <string>

extern char** environ;

namespace corvanite::setup {

bool startDetached(const std::filesystem::path& program) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  const std::string folder = program.parent_path().string();
  // The child changes folder before the exec, so a relative program path would be looked up from
  // the new folder.
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  std::string path = program.string();
  char* argv[] = {path.data(), nullptr};
  pid_t pid = 0;
  const int failed = posix_spawn(&pid, path.c_str(), &actions, &attributes, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  return failed == 0;
}

}  // namespace corvanite::setup
