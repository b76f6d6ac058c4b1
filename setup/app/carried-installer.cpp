/*
 * Turns two pairs of symbols around embedded bytes into views; nothing is copied, so the views
 * stay valid for the whole run.
 */
#include "setup/app/carried-installer.h"

extern "C" {
// Declared as arrays so that each name yields its address, and end minus begin the length.
extern const char corvanite_carried_installer_begin[];
extern const char corvanite_carried_installer_end[];
extern const char corvanite_carried_size_begin[];
extern const char corvanite_carried_size_end[];
}

namespace corvanite::setup {

std::string_view carriedInstaller() {
  return {corvanite_carried_installer_begin,
          static_cast<std::size_t>(corvanite_carried_installer_end - corvanite_carried_installer_begin)};
}

std::string_view carriedInstalledSizeText() {
  return {corvanite_carried_size_begin,
          static_cast<std::size_t>(corvanite_carried_size_end - corvanite_carried_size_begin)};
}

}  // namespace corvanite::setup
