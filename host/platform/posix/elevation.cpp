/*
 * Reports elevation for an effective uid of 0 or, failing that, an effective CAP_NET_ADMIN.
 */
#include "platform/elevation.h"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace kuvo::platform {

bool isElevated() {
  if (geteuid() == 0) return true;
  __user_cap_header_struct header{.version = _LINUX_CAPABILITY_VERSION_3, .pid = 0};
  // Version 3 splits the capability bits over two 32-bit words, hence an array.
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  return (data[CAP_TO_INDEX(CAP_NET_ADMIN)].effective & CAP_TO_MASK(CAP_NET_ADMIN)) != 0;
}

}  // namespace kuvo::platform
