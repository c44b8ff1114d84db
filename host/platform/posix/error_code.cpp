/*
 * Gives the shared error constants their errno values on this platform.
 */
#include "platform/error_code.h"

#include <cerrno>

namespace kuvo::platform {

const ErrorCode kErrorBusy = EBUSY;
const ErrorCode kErrorInvalid = EINVAL;
const ErrorCode kErrorNotFound = ENOENT;

}  // namespace kuvo::platform
