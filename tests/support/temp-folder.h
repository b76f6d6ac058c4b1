// A private temporary folder for one test, removed with everything in it.
#pragma once

#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <stdlib.h>
#include <string>
#include <system_error>

namespace corvanite::testing {

// The folder lives exactly as long as this object, so paths taken from path() must not be used
// after it is destroyed.
class TempFolder {
 public:
  TempFolder() {
    // mkdtemp writes the final name over the six X characters in place, so the template has to be
    // a mutable string.
    std::string tmpl = (std::filesystem::temp_directory_path() / "corvanite-test-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) {
      throw std::system_error(errno, std::generic_category(), "mkdtemp " + tmpl);
    }
    path_ = tmpl;
  }
  ~TempFolder() {
    // Errors go to ec, since an exception leaving a destructor would end the test program.
    std::error_code ec;
    // Tests may leave read-only folders behind; open them up before removing.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      // is_directory follows links, so links are ruled out; otherwise the mode of a folder outside
      // this one could change.
      if (it->is_directory(ec) && !it->is_symlink(ec)) {
        // This runs before the iterator steps on, so the walk can enter the folder it has just
        // opened up.
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
      }
    }
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(path_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace corvanite::testing
