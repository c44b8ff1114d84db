#pragma once

#include <string>
#include <string_view>

#include "platform.h"

namespace kuvo::fake_core {

// The core's controller as far as the host uses it: GET /version behind the bearer secret.
// One request per connection, answered with "Connection: close".
class ControllerServer {
 public:
  ControllerServer(std::string secret, std::string version);

  void serve(Connection connection) const;

  // The whole response to a request head (request line and headers).
  [[nodiscard]] std::string respond(std::string_view requestHead) const;

 private:
  [[nodiscard]] bool authorized(std::string_view headers) const;

  std::string secret_;
  std::string version_;
};

}  // namespace kuvo::fake_core
