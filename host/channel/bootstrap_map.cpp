/*
 * Builds the bootstrap reply; the order of the braces is the order sent.
 */
#include "channel/bootstrap_map.h"

namespace kuvo::channel {

ChannelValue BootstrapMap::toChannelValue() const {
  return ChannelMap{
      {"elevated", elevated},
      {"version", version},
      {"root", root},
      {"data", data},
  };
}

}  // namespace kuvo::channel
