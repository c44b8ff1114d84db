#pragma once

#include <cstdint>
#include <string_view>

// What the client and the Linux helper service agree on beyond the channel's own names. One
// stream connection per client instance: each frame carries one encoded call (client to helper)
// or one encoded reply (helper to client), strictly in turn. The first call is the handshake.
namespace kuvo::helper {

inline constexpr std::string_view kDefaultSocketPath = "/run/kuvo/helper.sock";
inline constexpr std::string_view kDefaultGroup = "kuvo";
inline constexpr std::string_view kDefaultRoot = "/usr/lib/kuvo";
inline constexpr std::string_view kDefaultStateFolder = "/run/kuvo-helper";

// The handshake: {protocol: int32} in, {protocol: int32, version: text} out. A client that
// does not get its own protocol number back treats the helper as absent.
inline constexpr std::string_view kHelloMethod = "hello";
inline constexpr std::string_view kProtocolKey = "protocol";
inline constexpr std::string_view kVersionKey = "version";
inline constexpr std::int32_t kProtocolVersion = 1;

}  // namespace kuvo::helper
