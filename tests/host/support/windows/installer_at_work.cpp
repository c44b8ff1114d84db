/*
 * Plays an installer at work for the tests. A lock_holder helper process is started with the
 * instance's ".maintenance" name, and the caller gets an object owning that process once it has
 * printed "ready".
 */
#include "support/installer_at_work.h"

#include <gtest/gtest.h>

#include <chrono>
#include <utility>

#include "support/child_process.h"
#include "support/helper_program.h"

namespace kuvo::test {

namespace {

constexpr auto kHelperTimeout = std::chrono::seconds(20);

// The installer's mutex, held by a process of its own as the installer holds it.
class MutexHolder final : public InstallerAtWork {
 public:
  explicit MutexHolder(std::unique_ptr<ChildProcess> holder) : holder_(std::move(holder)) {}

 private:
  std::unique_ptr<ChildProcess> holder_;
};

}  // namespace

StartedInstaller startInstallerAtWork(const std::string& instanceName,
                                      const std::filesystem::path& /*folder*/) {
  // A helper that fails to start yields only whyNot; one that starts but says something else also
  // fails the test.
  auto holder =
      ChildProcess::start(helperProgram("lock_holder"), {"-", instanceName + ".maintenance"});
  if (!holder) return {.whyNot = "kuvo_lock_holder did not start"};
  // Waiting for the line keeps the caller from running ahead of the mutex.
  if (holder->readLine(kHelperTimeout) != "ready") {
    ADD_FAILURE() << "lock holder said: " << holder->output();
    return {.whyNot = "kuvo_lock_holder did not take the maintenance mutex"};
  }
  return {.installer = std::make_unique<MutexHolder>(std::move(holder))};
}

}  // namespace kuvo::test
