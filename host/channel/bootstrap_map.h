#pragma once

#include <string>

#include "channel/channel_value.h"

namespace kuvo::channel {

// The success value of bootstrap. All four keys are always sent.
struct BootstrapMap {
  // The host runs with administrator rights (on Linux: root, or CAP_NET_ADMIN).
  bool elevated = false;
  // major.minor.patch+build
  std::string version;
  // The directory of the host executable, UTF-8, no trailing separator.
  std::string root;
  // The per-user runtime directory, UTF-8, no trailing separator.
  std::string data;

  // elevated, version, root, data — in this order.
  [[nodiscard]] ChannelValue toChannelValue() const;
};

}  // namespace kuvo::channel
