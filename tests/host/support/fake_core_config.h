#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace kuvo::test {

// The build tree's fake core, where a host in the build tree looks for it.
[[nodiscard]] std::filesystem::path fakeCoreRoot();

// A configuration the fake core accepts: its controller on 127.0.0.1:port with the secret, and
// one local rule-set at ruleSetPath (default: the build tree's runtime/rules/geoip-cn.srs).
[[nodiscard]] std::string fakeCoreConfig(int port, std::string_view secret,
                                         const std::filesystem::path& ruleSetPath = {});

}  // namespace kuvo::test
