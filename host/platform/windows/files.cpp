/*
 * Counts a missing folder on the way as "not found", like a missing file.
 */
#include "platform/files.h"

#include <windows.h>

namespace kuvo::platform {

bool isFileNotFound(ErrorCode error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

}  // namespace kuvo::platform
