/*
 * Only ENOENT counts as not found; ENOTDIR, for one, does not.
 */
#include "platform/files.h"

#include <cerrno>

namespace kuvo::platform {

bool isFileNotFound(ErrorCode error) {
  return error == ENOENT;
}

}  // namespace kuvo::platform
