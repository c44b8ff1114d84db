#pragma once

#include <filesystem>
#include <string_view>

#include "platform/named_lock.h"

namespace kuvo::platform {

// Whether an installer is at work on the client, without taking part in it.
// - Windows: the installer holds the mutex "<instanceName>.maintenance" in kuvo's private
//   namespace (see NamedLock); `folder` is ignored.
// - Linux: the package's maintainer scripts keep the file "maintenance" in the root-owned folder
//   /run/kuvo (`folder` instead, for tests) while they install, upgrade or remove. It counts only
//   when the folder and the file are owned by root and writable by nobody else, and neither is a
//   link: what another account made reads absent, so no other account can fake maintenance.
// kUnknown when it cannot be examined (a folder that cannot be looked into, for example).
[[nodiscard]] NamedLock::Probe probeMaintenance(std::string_view instanceName,
                                                const std::filesystem::path& folder = {});

}  // namespace kuvo::platform
