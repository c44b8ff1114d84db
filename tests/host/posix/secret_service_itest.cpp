/*
 * Shows how a saved session depends on a key in the Secret Service, by changing the keyring
 * through libsecret behind the vault's back. SetUp skips without the script's variable, and
 * otherwise saves "fake-session-one". Each test then locks the keyring, clears the key or
 * overwrites it, and follows what load and save do.
 */
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include <libsecret/secret.h>

#include <gtest/gtest.h>

#include "bridge/session_protector.h"
#include "bridge/session_vault.h"
#include "platform/protect.h"
#include "support/scratch_dir.h"

// How the saved login's key behaves in the Secret Service. These tests lock the keyring and
// remove or spoil the key, so they run only in the private keyring of scripts/with-secret-service.
namespace kuvo::bridge {
namespace {

namespace fs = std::filesystem;

// The key's item as every version of the host must find it.
const SecretSchema kKeySchema = {
    .name = "run.kuvo.zeph.SessionKey",
    .flags = SECRET_SCHEMA_NONE,
    .attributes = {{.name = "format", .type = SECRET_SCHEMA_ATTRIBUTE_STRING}},
};
// Together with the schema name this picks out the key's item. With another value the clear below
// would find nothing, and the store would add a second item instead of spoiling the real one.
constexpr char kKeyFormat[] = "secretbox-1";

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};

[[nodiscard]] std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Fails the test with GLib's message when a keyring call went wrong.
void expectNoError(GError* error) {
  // Takes ownership of the error and frees it, so callers must not read it afterwards. The failure
  // is not fatal, which is why they also check the call's result.
  if (error == nullptr) return;
  ADD_FAILURE() << "keyring call failed: " << error->message;
  g_error_free(error);
}

class SecretServiceKeyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("KUVO_TEST_SECRET_SERVICE") == nullptr) {
      GTEST_SKIP() << "changes the keyring, so it runs only under scripts/with-secret-service";
    }
    ASSERT_EQ(platform::checkProtection(), 0U) << "the private Secret Service does not answer";
    ASSERT_TRUE(vault_.save("fake-session-one").ok);
  }

  void lockDefaultCollection() {
    GError* error = nullptr;
    const std::unique_ptr<SecretService, GObjectUnref> service(
        secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error));
    expectNoError(error);
    ASSERT_TRUE(service);
    const std::unique_ptr<SecretCollection, GObjectUnref> collection(
        secret_collection_for_alias_sync(service.get(), SECRET_COLLECTION_DEFAULT,
                                         SECRET_COLLECTION_NONE, nullptr, &error));
    expectNoError(error);
    // An alias with no collection behind it gives null without an error, so this needs its own
    // check.
    ASSERT_TRUE(collection);
    // A one-element list on the stack is enough: the call only borrows it, and collection keeps
    // its reference.
    GList objects = {.data = collection.get(), .next = nullptr, .prev = nullptr};
    const gint locked = secret_service_lock_sync(service.get(), &objects, nullptr, nullptr, &error);
    expectNoError(error);
    ASSERT_EQ(locked, 1);
  }

  // Members are destroyed in reverse order: vault_ goes before the folder whose raw pointer it was
  // given, and dir_ goes last.
  test::ScratchDir dir_{"secret-service"};
  PlatformSessionProtector protector_;
  std::unique_ptr<platform::RuntimeFolder> folder_ = test::openRuntimeFolder(dir_.path());
  SessionVault vault_{folder_.get(), protector_};
};

TEST_F(SecretServiceKeyTest, LockedKeyringRefusesWithEACCESInsteadOfAsking) {
  const std::string before = readAll(vault_.storePath());
  lockDefaultCollection();

  EXPECT_EQ(platform::checkProtection(), static_cast<platform::ErrorCode>(EACCES));
  const SessionVaultResult saved = vault_.save("fake-session-two");

  EXPECT_FALSE(saved.ok);
  EXPECT_EQ(saved.error, static_cast<platform::ErrorCode>(EACCES));
  // The refused save must leave the old store byte for byte and no pending file beside it.
  EXPECT_EQ(readAll(vault_.storePath()), before);
  EXPECT_FALSE(fs::exists(vault_.pendingPath()));
  EXPECT_EQ(vault_.load(), "");
}

TEST_F(SecretServiceKeyTest, LostKeyLeavesTheStoreUnreadableAndTheNextSaveMakesANewOne) {
  GError* error = nullptr;
  const gboolean removed =
      secret_password_clear_sync(&kKeySchema, nullptr, &error, "format", kKeyFormat, nullptr);
  expectNoError(error);
  // True only if an item was removed, which also proves that SetUp's save had put the key under
  // this schema and format.
  ASSERT_TRUE(removed);

  EXPECT_EQ(vault_.load(), "");
  ASSERT_TRUE(vault_.save("fake-session-two").ok);
  EXPECT_EQ(vault_.load(), "fake-session-two");
}

TEST_F(SecretServiceKeyTest, UnusableKeyIsReplacedByTheNextSave) {
  GError* error = nullptr;
  // Storing under the same attributes replaces the item's secret. The lookup still finds an item,
  // unlike after a lost key, but its value does not work as a key.
  const gboolean stored =
      secret_password_store_sync(&kKeySchema, SECRET_COLLECTION_DEFAULT, "spoilt key", "not-a-key",
                                 nullptr, &error, "format", kKeyFormat, nullptr);
  expectNoError(error);
  ASSERT_TRUE(stored);

  EXPECT_EQ(vault_.load(), "");
  ASSERT_TRUE(vault_.save("fake-session-two").ok);
  EXPECT_EQ(vault_.load(), "fake-session-two");
}

}  // namespace
}  // namespace kuvo::bridge
