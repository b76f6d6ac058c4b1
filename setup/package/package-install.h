// Installing the package carried by the running installer.
//
// `verifyPackage` reads the trailer and hashes everything before it; nothing is
// written before it succeeds ("PACKAGE_NO_TRAILER", "PACKAGE_SIZE",
// "PACKAGE_DAMAGED", or the errno code of a failed read).
// `extractPackage` unpacks the archive into an empty staging folder with
// libarchive's secure options (no absolute paths, no "..", nothing through a
// link); only plain files and folders are accepted ("PACKAGE_ENTRY").
// `checkInstallPath` refuses an install path that holds anything but a
// folder (a user's file or a link): "INSTALL_PATH_NOT_FOLDER", nothing
// touched. `moveIntoPlace` checks it too, then moves the staged tree over the
// install folder file by file, so an installation in place keeps what the
// package does not hold and a running program keeps its old file until it
// exits.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "engine/base/failure.h"
#include "setup/package/package-trailer.h"

namespace corvanite::setup {

Expected<PackageTrailer> verifyPackage(int fd);

std::optional<Failure> extractPackage(int fd, const PackageTrailer& trailer,
                                      const std::filesystem::path& staging);

std::optional<Failure> checkInstallPath(const std::filesystem::path& installFolder);

std::optional<Failure> moveIntoPlace(const std::filesystem::path& staging,
                                     const std::filesystem::path& installFolder);

// Pure: a relative path of plain names (no "", ".", ".." or leading "/").
bool isSafeEntryPath(std::string_view path);

}  // namespace corvanite::setup
