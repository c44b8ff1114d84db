/*
 * Gives portable error names their Win32 values, so callers can compare without windows.h.
 */
#include "platform/error_code.h"

#include <windows.h>

namespace kuvo::platform {

const ErrorCode kErrorBusy = ERROR_BUSY;
const ErrorCode kErrorInvalid = ERROR_INVALID_PARAMETER;
const ErrorCode kErrorNotFound = ERROR_FILE_NOT_FOUND;

}  // namespace kuvo::platform
