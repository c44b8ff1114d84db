#pragma once

#include <windows.h>

#include "platform/core_process.h"

namespace kuvo::platform {

struct CoreProcess::Native {
  HANDLE process = nullptr;
  // Kill-on-close: the host is its only lasting holder, so the core dies with the host.
  HANDLE job = nullptr;
  // The host's read end of the output pipe.
  HANDLE output = nullptr;
};

}  // namespace kuvo::platform
