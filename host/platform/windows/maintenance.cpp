/*
 * Probes the lock named "<instance>.maintenance" without taking it; the folder plays no part here.
 */
#include "platform/maintenance.h"

#include <string>

namespace kuvo::platform {

NamedLock::Probe probeMaintenance(std::string_view instanceName,
                                  const std::filesystem::path& /*folder*/) {
  return NamedLock::probe(std::string(instanceName) + ".maintenance");
}

}  // namespace kuvo::platform
