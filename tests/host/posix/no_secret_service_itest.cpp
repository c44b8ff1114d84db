#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include <gtest/gtest.h>

#include "bridge/session_protector.h"
#include "bridge/session_vault.h"
#include "platform/protect.h"
#include "support/scratch_dir.h"

// Every test here runs with no session bus at all, as on a server or in a bare container: the
// saved login then cannot be protected and must not be written in any other form.
namespace kuvo::bridge {
namespace {

namespace fs = std::filesystem;

class NoSecretServiceTest : public ::testing::Test {
 protected:
  // Before anything in this process talks to D-Bus, so no earlier connection is reused.
  static void SetUpTestSuite() {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kuvo-test-bus", 1);
    ::unsetenv("DISPLAY");
  }

  test::ScratchDir dir_{"no-secret-service"};
  PlatformSessionProtector protector_;
  std::unique_ptr<platform::RuntimeFolder> folder_ = test::openRuntimeFolder(dir_.path());
  SessionVault vault_{folder_.get(), protector_};
};

TEST_F(NoSecretServiceTest, SaveFailsWithENOTCONNAndWritesNoFile) {
  EXPECT_EQ(platform::checkProtection(), static_cast<platform::ErrorCode>(ENOTCONN));

  const SessionVaultResult saved = vault_.save(R"({"token":"fake-token"})");

  EXPECT_FALSE(saved.ok);
  EXPECT_EQ(saved.error, static_cast<platform::ErrorCode>(ENOTCONN));
  EXPECT_FALSE(fs::exists(vault_.storePath()));
  EXPECT_FALSE(fs::exists(vault_.pendingPath()));
  EXPECT_TRUE(fs::is_empty(folder_->path()));
}

}  // namespace
}  // namespace kuvo::bridge
