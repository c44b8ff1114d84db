// Linux only: there the lock is an abstract socket name, and a look that bound it, even for a
// moment, would be a holder. A Windows mutex is looked at with OpenMutexW, which never creates
// the name (only the installer does), but any open handle keeps the object alive, so the same
// race there would only measure the handles' lifetime.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "platform/named_lock.h"
#include "support/unique_name.h"

namespace kuvo::platform {
namespace {

using Outcome = NamedLock::Outcome;
using Presence = NamedLock::Presence;

// Many starts look at the maintenance lock at once while an installer may take it: a look
// must neither make another look see a holder nor make the installer's acquire fail.
TEST(NamedLockProbeTest, LookingNeverTakesTheName) {
  const std::string name = test::uniqueInstanceName();
  constexpr int kRounds = 2'000;
  std::atomic<bool> stop = false;
  std::thread looker([&] {
    while (!stop)
      (void)NamedLock::probe(name);
  });
  int refused = 0;
  int presentWhileFree = 0;
  for (int round = 0; round < kRounds; ++round) {
    if (NamedLock::probe(name).presence != Presence::kAbsent) ++presentWhileFree;
    NamedLock installer;
    if (installer.acquire(name) != Outcome::kAcquired) ++refused;
  }
  stop = true;
  looker.join();
  EXPECT_EQ(refused, 0) << "an acquire failed because someone was only looking";
  EXPECT_EQ(presentWhileFree, 0) << "a look saw another look as a holder";
}

}  // namespace
}  // namespace kuvo::platform
