#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <string_view>

namespace kuvo::platform {

// The address of the abstract Unix socket "@<name>": no file, gone when its last socket closes.
struct AbstractSocketAddress {
  sockaddr_un address{};
  socklen_t length = 0;

  [[nodiscard]] const sockaddr* data() const { return reinterpret_cast<const sockaddr*>(&address); }
};

// False when the name is empty or too long for an address.
[[nodiscard]] bool makeAbstractSocketAddress(std::string_view name, AbstractSocketAddress& result);

}  // namespace kuvo::platform
