/*
 * Turns an errno value into the upper-case text that a Failure or CodedError can carry as its
 * code, through a plain switch.
 */
#include "engine/base/failure.h"

#include <cerrno>
#include <string>

namespace corvanite {

std::string errnoCode(int err) {
  switch (err) {
    case ENOENT: return "ENOENT";
    case EACCES: return "EACCES";
    case EPERM: return "EPERM";
    case ENOSPC: return "ENOSPC";
    case EEXIST: return "EEXIST";
    case ENOTDIR: return "ENOTDIR";
    case EISDIR: return "EISDIR";
    case ELOOP: return "ELOOP";
    case EROFS: return "EROFS";
    case EIO: return "EIO";
    case EMFILE: return "EMFILE";
    case ENFILE: return "ENFILE";
    case ENAMETOOLONG: return "ENAMETOOLONG";
    case EXDEV: return "EXDEV";
    case EBUSY: return "EBUSY";
    case EINVAL: return "EINVAL";
    case EDQUOT: return "EDQUOT";
    case ENOMEM: return "ENOMEM";
    case ETXTBSY: return "ETXTBSY";
    case ENOTEMPTY: return "ENOTEMPTY";
    // A number outside the list still gets a code that tells it apart: 5000 becomes "E5000".
    default: return "E" + std::to_string(err);
  }
}

}  // namespace corvanite
