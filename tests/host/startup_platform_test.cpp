// The operating-system facilities behind start-up, on this machine, inside one process.
#include <gtest/gtest.h>

#include <string>

#include "platform/inherited_handle.h"
#include "platform/named_lock.h"
#include "platform/restore_request.h"
#include "support/test_handle.h"
#include "support/unique_name.h"

namespace kuvo::platform {
namespace {

using Outcome = NamedLock::Outcome;
using Presence = NamedLock::Presence;

// The name is fresh for this test, so the first probe can expect absence, and the later changes
// come from the two objects below.
TEST(NamedLockTest, IsHeldUntilReleased) {
  const std::string name = test::uniqueInstanceName();
  EXPECT_EQ(NamedLock::probe(name).presence, Presence::kAbsent);

  NamedLock first;
  ASSERT_EQ(first.acquire(name), Outcome::kAcquired) << "error " << first.error();
  EXPECT_TRUE(first.held());
  EXPECT_EQ(NamedLock::probe(name).presence, Presence::kPresent);
  // A second object in the same process must be refused too: the lock belongs to the object that
  // acquired it, not to the process.
  NamedLock second;
  EXPECT_EQ(second.acquire(name), Outcome::kHeldElsewhere);
  EXPECT_FALSE(second.held());
  // Probing must not take the lock away from its holder.
  EXPECT_EQ(NamedLock::probe(name).presence, Presence::kPresent);

  first.release();
  EXPECT_FALSE(first.held());
  EXPECT_EQ(NamedLock::probe(name).presence, Presence::kAbsent);
  // A refused acquire leaves the object usable, so it can take the name once the holder has let
  // go.
  EXPECT_EQ(second.acquire(name), Outcome::kAcquired);
}

TEST(NamedLockTest, MovesWithItsHolder) {
  const std::string name = test::uniqueInstanceName();
  NamedLock moved;
  {
    // The inner scope ends the source object before the checks, so its destructor would drop the
    // lock here if the move had left it as an owner.
    NamedLock original;
    ASSERT_EQ(original.acquire(name), Outcome::kAcquired);
    moved = std::move(original);
  }
  EXPECT_TRUE(moved.held());
  EXPECT_EQ(NamedLock::probe(name).presence, Presence::kPresent);
}

TEST(NamedLockTest, NamesAreDistinct) {
  const std::string name = test::uniqueInstanceName();
  NamedLock instance;
  ASSERT_EQ(instance.acquire(name), Outcome::kAcquired);
  // Holding a name must not make a longer name that begins with it look held.
  EXPECT_EQ(NamedLock::probe(name + ".maintenance").presence, Presence::kAbsent);
}

TEST(RestoreRequestTest, NobodyToAskWithoutARunningInstance) {
  EXPECT_FALSE(requestRestore(test::uniqueInstanceName()));
}

TEST(InheritedHandleTest, RequiresAnOpenInheritableHandle) {
  const test::TestHandle inheritable(true);
  const test::TestHandle private_(false);
  EXPECT_TRUE(isInheritedHandle(inheritable.value()));
  EXPECT_FALSE(isInheritedHandle(private_.value()));
  // Neither number was opened here; the second is 2^64 - 16, which does not fit into 32 bits.
  EXPECT_FALSE(isInheritedHandle(0x7ffffff0));
  EXPECT_FALSE(isInheritedHandle(0xfffffffffffffff0));
}

}  // namespace
}  // namespace kuvo::platform
