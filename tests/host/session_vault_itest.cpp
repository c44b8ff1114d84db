/*
 * Checks SessionVault with the platform's real protector and a real folder on disk. The fixture
 * first asks whether protection answers at all, and the tests run only if it does. They then save,
 * load and clear through the vault, and go round it to the file at storePath() to see what was
 * really written or to damage it. Nothing here assumes a layout for the stored bytes; the tests
 * compare them only by size, content and difference.
 */
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "bridge/session_protector.h"
#include "bridge/session_vault.h"
#include "platform/error_code.h"
#include "platform/protect.h"
#include "support/scratch_dir.h"

// The vault with the real per-user protection: DPAPI on Windows, the Secret Service on Linux.
namespace kuvo::bridge {
namespace {

namespace fs = std::filesystem;

[[nodiscard]] std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void writeAll(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The members depend on each other in declaration order: the folder is opened inside the scratch
// directory, and the vault uses the folder and the protector. Moving vault_ above them would hand
// it members that are not yet constructed.
class SessionVaultRealProtectionTest : public ::testing::Test {
 protected:
  // An error of 0 means protection works. Both other ways out, a fatal failure or a skip, keep
  // GoogleTest from running the test body, so the bodies need no check of their own.
  void SetUp() override {
    const platform::ErrorCode unavailable = platform::checkProtection();
    if (unavailable == 0) return;
    // scripts/with-secret-service promised one: skipping would hide a broken set-up.
    if (std::getenv("KUVO_TEST_SECRET_SERVICE") != nullptr) {
      FAIL() << "the Secret Service set up for this test does not answer (error " << unavailable
             << ")";
    }
    GTEST_SKIP() << "no unlocked Secret Service answers (error " << unavailable
                 << "); CTest runs these tests under scripts/with-secret-service";
  }

  test::ScratchDir dir_{"vault-real"};
  std::unique_ptr<platform::RuntimeFolder> folder_ = test::openRuntimeFolder(dir_.path());
  PlatformSessionProtector protector_;
  SessionVault vault_{folder_.get(), protector_};
};

TEST_F(SessionVaultRealProtectionTest, RoundTripNeverStoresThePlainText) {
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"ascii", R"({"token":"fake-token-0123456789","userId":42})"},
      {"non-ascii", "{\"email\":\"用户@例子.中国\",\"note\":\"ключ ✓ 🔑\"}"},
      {"16384 bytes", std::string(SessionVault::kMaxTextBytes, 'q')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const SessionVaultResult saved = vault_.save(c.text);
    ASSERT_TRUE(saved.ok) << "error " << saved.error;

    const std::string stored = readAll(vault_.storePath());
    // Strictly larger, because an equal size would leave no room for whatever protection adds to
    // the text.
    EXPECT_GT(stored.size(), c.text.size());
    EXPECT_EQ(stored.find(c.text), std::string::npos) << "the store holds the plain text";
    EXPECT_TRUE(vault_.load() == c.text);

    // A later run of the host has only the disk and the user's key store.
    PlatformSessionProtector laterProtector;
    EXPECT_TRUE(SessionVault(folder_.get(), laterProtector).load() == c.text);
  }
}

TEST_F(SessionVaultRealProtectionTest, EverySaveEncryptsAfresh) {
  ASSERT_TRUE(vault_.save("fake-session").ok);
  const std::string first = readAll(vault_.storePath());
  ASSERT_TRUE(vault_.save("fake-session").ok);

  // The same text is saved twice, so equal stores would mean the output depends on the text alone
  // and would show that the session had not changed.
  EXPECT_NE(readAll(vault_.storePath()), first);
  EXPECT_EQ(vault_.load(), "fake-session");
}

TEST_F(SessionVaultRealProtectionTest, LaterSavesKeepEarlierStoresReadable) {
  test::ScratchDir otherDir("vault-real-other");
  const auto otherFolder = test::openRuntimeFolder(otherDir.path());
  SessionVault other(otherFolder.get(), protector_);
  ASSERT_TRUE(vault_.save("fake-session-one").ok);

  // Both vaults share one protector but have separate folders. Saving the second session after the
  // first would expose a protector that replaces its key on a save, since the first store would
  // then no longer load.
  ASSERT_TRUE(other.save("fake-session-two").ok);

  EXPECT_EQ(vault_.load(), "fake-session-one");
  EXPECT_EQ(other.load(), "fake-session-two");
}

TEST_F(SessionVaultRealProtectionTest, TamperedStoreLoadsAsEmptyAndStays) {
  ASSERT_TRUE(vault_.save("fake-session").ok);
  const std::string good = readAll(vault_.storePath());
  std::string lastByteFlipped = good;
  // Flipping one bit is certain to change the byte, whatever its value: 0x41 becomes 0x40, and
  // 0x40 becomes 0x41.
  lastByteFlipped.back() = static_cast<char>(lastByteFlipped.back() ^ 0x01);

  for (const std::string& tampered : {lastByteFlipped, good.substr(0, good.size() - 1)}) {
    SCOPED_TRACE(tampered.size() == good.size() ? "last byte flipped" : "truncated");
    writeAll(vault_.storePath(), tampered);

    EXPECT_EQ(vault_.load(), "");
    // A failed load must leave the file as it found it, neither deleted nor rewritten.
    EXPECT_EQ(readAll(vault_.storePath()), tampered);
  }
}

TEST_F(SessionVaultRealProtectionTest, ClearForgetsTheSession) {
  ASSERT_TRUE(vault_.save("fake-session").ok);

  const SessionVaultResult cleared = vault_.clear();

  EXPECT_TRUE(cleared.ok) << "error " << cleared.error;
  EXPECT_FALSE(fs::exists(vault_.storePath()));
  EXPECT_EQ(vault_.load(), "");
}

}  // namespace
}  // namespace kuvo::bridge
