#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace kuvo::test {

// An installer at work on the client, as start-up on this system sees it, until this ends.
// - Windows: a process holding the mutex "<instanceName>.maintenance" (kuvo_lock_holder).
// - Linux: the root-owned file "maintenance" that the package's scripts keep while they work,
//   here in `folder` (made when missing) instead of /run/kuvo.
class InstallerAtWork {
 public:
  virtual ~InstallerAtWork() = default;
};

struct StartedInstaller {
  std::unique_ptr<InstallerAtWork> installer;
  std::string whyNot;  // set when there is none: why this system cannot play it here
};

// An empty `folder` means the one the product itself looks at; Linux leaves the system's
// /run/kuvo alone and has none then, nor without root, as only root makes a marker that
// counts. A failure is added to the test when one should have started and did not.
[[nodiscard]] StartedInstaller startInstallerAtWork(const std::string& instanceName,
                                                    const std::filesystem::path& folder);

}  // namespace kuvo::test
