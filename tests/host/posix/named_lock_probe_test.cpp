// Linux only: a look there asks the holder's socket and never takes the lock file. A Windows
// mutex is looked at with OpenMutexW, which never creates the name (only the installer does),
// but any open handle keeps the object alive, so the same race there would only measure the
// handles' lifetime.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/named_lock.h"
#include "support/scratch_dir.h"
#include "support/unique_name.h"

namespace kuvo::platform {
namespace {

using Outcome = NamedLock::Outcome;
using Presence = NamedLock::Presence;

// Many starts look while another takes the lock: a look must neither make another look see a
// holder nor make the acquire fail, and leaves nothing behind.
TEST(NamedLockProbeTest, LookingNeverTakesTheLock) {
  const test::ScratchDir scratch("named-lock-probe");
  const std::filesystem::path folder = scratch.path() / "locks";
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  const std::string name = test::uniqueInstanceName();
  constexpr int kRounds = 2'000;
  std::atomic<bool> stop = false;
  std::thread looker([&] {
    while (!stop)
      (void)NamedLock::probe(name, folder);
  });
  int refused = 0;
  int presentWhileFree = 0;
  for (int round = 0; round < kRounds; ++round) {
    if (NamedLock::probe(name, folder).presence != Presence::kAbsent) ++presentWhileFree;
    NamedLock holder(folder);
    if (holder.acquire(name) != Outcome::kAcquired) ++refused;
  }
  stop = true;
  looker.join();
  EXPECT_EQ(refused, 0) << "an acquire failed because someone was only looking";
  EXPECT_EQ(presentWhileFree, 0) << "a look saw another look as a holder";
  EXPECT_TRUE(std::filesystem::is_empty(folder)) << "looks or released locks left files behind";
}

}  // namespace
}  // namespace kuvo::platform
