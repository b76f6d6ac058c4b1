// Starting a program detached: its own session, its folder as working
// directory, standard input from /dev/null. Nothing is waited for.
#pragma once

#include <filesystem>

namespace corvanite::setup {

// Returns false when the program could not be started.
bool startDetached(const std::filesystem::path& program);

}  // namespace corvanite::setup
