#pragma once

#include <windows.h>

#include <utility>
#include <vector>

#include "platform/runtime_dir.h"

namespace kuvo::platform {

struct RuntimeFolder::Native {
  Native(HANDLE handle, std::vector<unsigned char> security)
      : folder(handle), fileSecurity(std::move(security)) {}
  Native(const Native&) = delete;
  Native& operator=(const Native&) = delete;
  ~Native() { CloseHandle(folder); }

  // The folder itself (opened with FILE_FLAG_OPEN_REPARSE_POINT and checked to be no reparse
  // point), shared without FILE_SHARE_DELETE so it cannot be renamed or removed while held.
  HANDLE folder;
  // A self-relative security descriptor for the files made in it: LocalSystem and the user
  // only, with the folder's High label when the host runs elevated.
  std::vector<unsigned char> fileSecurity;
};

}  // namespace kuvo::platform
