/*
 * Checks SessionVault's rules on real files, with a reversible fake in place of the platform's
 * protection. Because the fake's output is predictable, a test can compute the exact bytes a store
 * should hold, or write a store without calling save. The tests put the disk in some state, call
 * save, load or clear, and then look at the store and pending files and at what the fake recorded.
 * Failures are forced in two ways: through the fake's failWith, and by putting a non-empty
 * directory where a file belongs.
 */
#include "bridge/session_vault.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "platform/error_code.h"
#include "platform/files.h"
#include "platform/protect.h"
#include "support/scratch_dir.h"

namespace kuvo::bridge {
namespace {

namespace fs = std::filesystem;

using Bytes = std::vector<std::byte>;

// Stands in for the user's key: reversible, and any change to a blob is noticed.
class FakeProtector final : public SessionProtector {
 public:
  // The call is counted and its input kept before failWith is looked at, so a failing call is
  // recorded too.
  platform::ProtectResult protect(std::span<const std::byte> plain) override {
    ++protectCalls;
    lastPlain.assign(plain.begin(), plain.end());
    if (failWith) return {.ok = false, .error = *failWith};
    return {.ok = true, .bytes = copy(blobFor(plain))};
  }

  // Unmasks the middle of the blob, builds a new blob from the result and compares the two whole,
  // which checks the magic, the text and the hash at once. The size test must come first: for a
  // blob shorter than 8 bytes the unsigned subtraction below would wrap round.
  platform::ProtectResult unprotect(std::span<const std::byte> blob) override {
    if (blob.size() < kOverheadBytes) return {.ok = false, .error = kUnreadable};
    Bytes plain;
    for (std::byte b : blob.subspan(kMagic.size(), blob.size() - kOverheadBytes)) {
      plain.push_back(b ^ kMask);
    }
    if (blobFor(plain) != Bytes(blob.begin(), blob.end())) {
      return {.ok = false, .error = kUnreadable};
    }
    return {.ok = true, .bytes = copy(plain)};
  }

  // Lays out the magic, the masked text and a 32-bit hash of the unmasked text. The text "x"
  // (0x78) is stored as 0x22 and gives a blob of 4 + 1 + 4 = 9 bytes.
  [[nodiscard]] static Bytes blobFor(std::span<const std::byte> plain) {
    Bytes blob(kMagic.begin(), kMagic.end());
    std::uint32_t hash = 2166136261U;
    for (std::byte b : plain) {
      blob.push_back(b ^ kMask);
      hash = (hash ^ std::to_integer<std::uint32_t>(b)) * 16777619U;
    }
    // Low byte first: a hash of 0x12345678 is appended as 78 56 34 12.
    for (int shift = 0; shift < 32; shift += 8) {
      blob.push_back(std::byte(hash >> shift));
    }
    return blob;
  }

  [[nodiscard]] static Bytes blobFor(std::string_view text) {
    return blobFor(std::as_bytes(std::span(text.data(), text.size())));
  }

  // The magic before the text and the hash after it.
  static constexpr std::size_t kOverheadBytes = 8;

  int protectCalls = 0;
  Bytes lastPlain;
  // Only protect looks at this, so a blob stored earlier can still be loaded while saving fails.
  std::optional<platform::ErrorCode> failWith;

 private:
  static constexpr std::array<std::byte, 4> kMagic = {std::byte{'F'}, std::byte{'A'},
                                                      std::byte{'K'}, std::byte{'E'}};
  static constexpr std::byte kMask{0x5a};
  static constexpr platform::ErrorCode kUnreadable = 13;

  [[nodiscard]] static platform::SecretBytes copy(const Bytes& bytes) {
    platform::SecretBytes secret(bytes.size());
    std::copy(bytes.begin(), bytes.end(), secret.data());
    return secret;
  }
};

[[nodiscard]] Bytes readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<char> chars{std::istreambuf_iterator<char>(in), {}};
  Bytes bytes(chars.size());
  std::transform(chars.begin(), chars.end(), bytes.begin(), [](char c) { return std::byte(c); });
  return bytes;
}

void writeAll(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// A plain remove fails on a directory that has something in it, and a file cannot be renamed over
// it, so this forces an error without relying on file permissions.
void makeNonEmptyDirectory(const fs::path& path) {
  fs::create_directory(path);
  std::ofstream(path / "inside") << "x";
}

// A fake session of `size` bytes, cycling through one-, two-, three- and four-byte characters.
[[nodiscard]] std::string textOfSize(std::size_t size) {
  static constexpr std::string_view kPieces[] = {"a", "é", "登", "🔑"};
  std::string text;
  // A piece that would overshoot is replaced by "a", so the size is exact and no character is cut.
  // For size 5 the text grows to 1, then 3; the three-byte and four-byte pieces no longer fit, so
  // two "a" bring it to 4 and 5.
  for (std::size_t i = 0; text.size() < size; ++i) {
    const std::string_view piece = kPieces[i % std::size(kPieces)];
    text += text.size() + piece.size() <= size ? piece : "a";
  }
  return text;
}

class SessionVaultTest : public ::testing::Test {
 protected:
  test::ScratchDir parent_{"vault"};
  std::unique_ptr<platform::RuntimeFolder> folder_ = test::openRuntimeFolder(parent_.path());
  // Spelled out here rather than taken from the vault, so that the path test has something
  // independent to compare with.
  fs::path dir_ = parent_.path() / "kuvo-zeph";
  FakeProtector protector_;
  SessionVault vault_{folder_.get(), protector_};

  [[nodiscard]] fs::path store() const { return vault_.storePath(); }
  [[nodiscard]] fs::path pending() const { return vault_.pendingPath(); }
};

TEST_F(SessionVaultTest, FilesSitInTheRuntimeDirectory) {
  EXPECT_EQ(store(), dir_ / "session.bin");
  EXPECT_EQ(pending(), dir_ / "session.bin.pending");
}

TEST_F(SessionVaultTest, SaveStoresExactlyTheBlobAndLoadReturnsTheSameBytes) {
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"ascii", R"({"token":"fake-token","userId":7})"},
      {"non-ascii", "{\"email\":\"用户@例子.中国\",\"note\":\"ключ ✓ 🔑\"}"},
      {"one byte", "x"},
      {"exactly 16384 bytes", textOfSize(SessionVault::kMaxTextBytes)},
  };
  // The cases share one vault, so from the second on a save must also replace an existing store.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const SessionVaultResult saved = vault_.save(c.text);

    ASSERT_TRUE(saved.ok) << "error " << saved.error;
    // Compared whole rather than printed: a failure would dump up to 16 KiB.
    const auto* textBytes = reinterpret_cast<const std::byte*>(c.text.data());
    EXPECT_TRUE(protector_.lastPlain == Bytes(textBytes, textBytes + c.text.size()));
    EXPECT_TRUE(readAll(store()) == FakeProtector::blobFor(c.text));
    EXPECT_FALSE(fs::exists(pending()));
    EXPECT_TRUE(vault_.load() == c.text);
  }
}

TEST_F(SessionVaultTest, SaveRefusesEmptyAndOversizedTextAndKeepsTheStore) {
  ASSERT_TRUE(vault_.save("previous").ok);
  const Bytes before = readAll(store());

  for (const std::string& text : {std::string(), textOfSize(SessionVault::kMaxTextBytes + 1)}) {
    SCOPED_TRACE(text.size());
    const SessionVaultResult saved = vault_.save(text);
    EXPECT_FALSE(saved.ok);
    EXPECT_EQ(saved.error, platform::kErrorInvalid);
  }
  // The one call is from saving "previous": the refused texts must not reach the protector.
  EXPECT_EQ(protector_.protectCalls, 1);
  EXPECT_EQ(readAll(store()), before);
  EXPECT_FALSE(fs::exists(pending()));
}

TEST_F(SessionVaultTest, ProtectionFailureIsReportedAndWritesNothing) {
  ASSERT_TRUE(vault_.save("previous").ok);
  // Set only after the first save, which has to succeed to leave a store worth keeping.
  protector_.failWith = 1234;

  const SessionVaultResult saved = vault_.save("next");

  EXPECT_FALSE(saved.ok);
  EXPECT_EQ(saved.error, 1234U);
  EXPECT_FALSE(fs::exists(pending()));
  EXPECT_EQ(vault_.load(), "previous");
}

TEST_F(SessionVaultTest, WriteFailureIsReportedAndRemovesThePendingFile) {
  // The directory sits where the new store has to go, so the save cannot finish.
  makeNonEmptyDirectory(store());

  const SessionVaultResult saved = vault_.save("next");

  EXPECT_FALSE(saved.ok);
  EXPECT_NE(saved.error, 0U);
  EXPECT_FALSE(fs::exists(pending()));
  EXPECT_TRUE(fs::is_directory(store()));
}

TEST_F(SessionVaultTest, SaveOverwritesALeftoverOfAnInterruptedSave) {
  ASSERT_TRUE(vault_.save("previous").ok);
  // The leftover is longer than the 12-byte blob for "next". If its tail survived the new write,
  // the hash check would fail and load would not return "next".
  writeAll(pending(), Bytes(100, std::byte{0x11}));

  ASSERT_TRUE(vault_.save("next").ok);

  EXPECT_FALSE(fs::exists(pending()));
  EXPECT_EQ(vault_.load(), "next");
}

TEST_F(SessionVaultTest, StoreOfExactlyTheSizeLimitLoads) {
  // With the limit at 32768 this is 32760 bytes of text, more than save accepts, so the blob is
  // written straight to the store.
  const std::string text = textOfSize(SessionVault::kMaxStoreBytes - FakeProtector::kOverheadBytes);
  const Bytes blob = FakeProtector::blobFor(text);
  ASSERT_EQ(blob.size(), SessionVault::kMaxStoreBytes);
  writeAll(store(), blob);

  EXPECT_TRUE(vault_.load() == text);
}

TEST_F(SessionVaultTest, UnusableStoreLoadsAsEmptyAndStaysOnDisk) {
  const Bytes good = FakeProtector::blobFor("fake-session");
  Bytes altered = good;
  // Index 6 is the third byte of the masked text, after the 4-byte magic. It now unmasks to "j"
  // instead of "k", so the hash at the end no longer matches.
  altered[6] ^= std::byte{0x01};
  // One byte more text makes a blob of 32769 bytes that the fake itself would accept, so only the
  // vault's size limit can turn it away.
  const std::string oversizedText =
      textOfSize(SessionVault::kMaxStoreBytes - FakeProtector::kOverheadBytes + 1);

  const struct {
    const char* name = nullptr;
    std::optional<Bytes> storeBytes;  // nothing: no store file
    bool storeIsDirectory = false;
    std::optional<Bytes> pendingBytes;
  } cases[] = {
      {"nothing stored", std::nullopt},
      {"empty file", Bytes{}},
      {"one byte past 32768", FakeProtector::blobFor(oversizedText)},
      {"truncated", Bytes(good.begin(), good.end() - 1)},
      {"altered", altered},
      {"a directory instead", std::nullopt, true},
      {"only an interrupted save's file", std::nullopt, false, good},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one folder, and one of them leaves a directory behind, which remove_all
    // clears as well as a file.
    fs::remove_all(store());
    fs::remove_all(pending());
    if (c.storeBytes) writeAll(store(), *c.storeBytes);
    if (c.storeIsDirectory) makeNonEmptyDirectory(store());
    // The pending file holds a perfectly good blob here, yet load must still return nothing: it
    // may not fall back to an unfinished save.
    if (c.pendingBytes) writeAll(pending(), *c.pendingBytes);

    EXPECT_EQ(vault_.load(), "");

    if (c.storeBytes) {
      EXPECT_EQ(readAll(store()), *c.storeBytes);
    }
  }
}

TEST_F(SessionVaultTest, ClearRemovesWhicheverFilesExist) {
  const struct {
    const char* name;
    bool store;
    bool pending;
  } cases[] = {
      {"neither", false, false},
      {"store only", true, false},
      {"pending only", false, true},
      {"both", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.store) writeAll(store(), FakeProtector::blobFor("fake-session"));
    if (c.pending) writeAll(pending(), Bytes(3, std::byte{1}));

    // Files that are already absent count as cleared, so the "neither" case must succeed too.
    const SessionVaultResult cleared = vault_.clear();

    EXPECT_TRUE(cleared.ok) << "error " << cleared.error;
    EXPECT_FALSE(fs::exists(store()));
    EXPECT_FALSE(fs::exists(pending()));
  }
}

TEST_F(SessionVaultTest, ClearReportsTheFirstFailedRemovalAndStillTriesTheOther) {
  const struct {
    const char* name;
    bool storeIsDirectory;
  } cases[] = {
      {"store cannot be removed", true},
      {"pending file cannot be removed", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path stuck = c.storeIsDirectory ? store() : pending();
    const fs::path removable = c.storeIsDirectory ? pending() : store();
    makeNonEmptyDirectory(stuck);
    writeAll(removable, Bytes(3, std::byte{1}));

    const SessionVaultResult cleared = vault_.clear();

    EXPECT_FALSE(cleared.ok);
    // Removing the same entry directly yields the platform's own error for it, so the test needs
    // no fixed error number.
    const platform::FileResult direct = folder_->remove(stuck.filename().string());
    ASSERT_FALSE(direct.ok);
    EXPECT_EQ(cleared.error, direct.error);
    EXPECT_FALSE(platform::isFileNotFound(cleared.error));
    EXPECT_FALSE(fs::exists(removable));
    // Without this the second case would find a directory at the store path, where it has to write
    // a file.
    fs::remove_all(stuck);
  }
}

TEST(SessionVaultWithoutRuntimeDirectory, SavesNothingLoadsNothingAndClearsNothing) {
  FakeProtector protector;
  SessionVault vault(nullptr, protector);

  const SessionVaultResult saved = vault.save("fake-session");
  EXPECT_FALSE(saved.ok);
  EXPECT_EQ(saved.error, platform::kErrorNotFound);
  // With no folder to write to, save must give up before it hands the text to the protector.
  EXPECT_EQ(protector.protectCalls, 0);
  EXPECT_EQ(vault.load(), "");
  EXPECT_TRUE(vault.clear().ok);
}

}  // namespace
}  // namespace kuvo::bridge
