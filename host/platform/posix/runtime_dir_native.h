#pragma once

#include <unistd.h>

#include "platform/runtime_dir.h"

namespace kuvo::platform {

struct RuntimeFolder::Native {
  explicit Native(int descriptor) : fd(descriptor) {}
  Native(const Native&) = delete;
  Native& operator=(const Native&) = delete;
  ~Native() { ::close(fd); }

  int fd;  // the folder, opened O_DIRECTORY | O_NOFOLLOW
};

}  // namespace kuvo::platform
