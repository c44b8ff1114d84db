#include "platform/posix/abstract_socket.h"

#include <cstddef>
#include <cstring>

namespace kuvo::platform {

bool makeAbstractSocketAddress(std::string_view name, AbstractSocketAddress& result) {
  result = {};
  result.address.sun_family = AF_UNIX;
  // The leading NUL marks the abstract namespace; the length, not a terminator, ends the name.
  if (name.empty() || name.size() + 1 > sizeof(result.address.sun_path)) return false;
  std::memcpy(result.address.sun_path + 1, name.data(), name.size());
  result.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  return true;
}

}  // namespace kuvo::platform
