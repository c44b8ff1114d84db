// The session vault's store: what load() makes of whatever bytes lie in session.bin, and the
// save/load/clear round trip, over a real runtime folder in a scratch directory. The key lives
// in the user's Secret Service, which a fuzz run has none of, so a protector double stands in:
// the store's bytes reach it unchanged, and it is the vault's handling around it under test.
//
// Properties: load() hands the protector exactly the stored bytes, and gives its text only for
// a store within the size limit that it opens to non-empty text, "" otherwise; a text within the
// limits is saved and loaded back unchanged, any other is refused with the invalid-argument code
// and leaves the store as it was; clear() removes the store and a leftover pending file, and
// finds nothing to remove a second time.

#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "bridge/session_protector.h"
#include "bridge/session_vault.h"
#include "fuzz/fuzz_support.h"
#include "platform/error_code.h"
#include "platform/protect.h"
#include "platform/runtime_dir.h"

namespace {

namespace fs = std::filesystem;
using kuvo::bridge::SessionVault;
using kuvo::fuzz::require;

constexpr std::string_view kMagic = "KVFZ";

// Reversible and checked: "KVFZ" before the text. Remembers the last blob it was handed.
class RecordingProtector final : public kuvo::bridge::SessionProtector {
 public:
  kuvo::platform::ProtectResult protect(std::span<const std::byte> plain) override {
    kuvo::platform::ProtectResult result{
        .ok = true, .bytes = kuvo::platform::SecretBytes(kMagic.size() + plain.size())};
    std::ranges::copy(std::as_bytes(std::span(kMagic.data(), kMagic.size())), result.bytes.data());
    std::ranges::copy(plain, result.bytes.data() + kMagic.size());
    return result;
  }

  kuvo::platform::ProtectResult unprotect(std::span<const std::byte> blob) override {
    lastBlob.assign(blob.begin(), blob.end());
    const std::optional<std::string> plain = opened(blob);
    if (!plain) return {.ok = false, .error = kuvo::platform::kErrorInvalid};
    kuvo::platform::ProtectResult result{.ok = true,
                                         .bytes = kuvo::platform::SecretBytes(plain->size())};
    std::ranges::copy(std::as_bytes(std::span(plain->data(), plain->size())), result.bytes.data());
    return result;
  }

  // The text inside a blob, or none when the blob is not one of ours.
  static std::optional<std::string> opened(std::span<const std::byte> blob) {
    const std::string_view bytes(reinterpret_cast<const char*>(blob.data()), blob.size());
    if (!bytes.starts_with(kMagic)) return std::nullopt;
    return std::string(bytes.substr(kMagic.size()));
  }

  std::vector<std::byte> lastBlob;
};

// A runtime folder in a fresh scratch directory, removed when the run ends. In memory where the
// machine has /dev/shm: every save is flushed to disk, which a real disk makes slow.
class Scratch {
 public:
  Scratch() {
    const fs::path base =
        fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    std::string pattern = (base / "kuvo-fuzz-vault-XXXXXX").string();
    require(mkdtemp(pattern.data()) != nullptr, "a scratch directory can be made");
    path_ = pattern;
    kuvo::platform::RuntimeFolder::Opened opened = kuvo::platform::RuntimeFolder::open(path_);
    require(opened.folder != nullptr, "the runtime folder opens in the scratch directory");
    folder_ = std::move(opened.folder);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  ~Scratch() {
    folder_.reset();
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }

  [[nodiscard]] kuvo::platform::RuntimeFolder& folder() { return *folder_; }

 private:
  fs::path path_;
  std::unique_ptr<kuvo::platform::RuntimeFolder> folder_;
};

Scratch& scratch() {
  static Scratch instance;
  return instance;
}

void checkStoredBytes(SessionVault& vault, RecordingProtector& protector, std::string_view bytes) {
  require(scratch().folder().writeReplacing("session.bin", bytes).ok, "the store can be written");
  protector.lastBlob.clear();
  const std::string loaded = vault.load();
  const auto blob = std::as_bytes(std::span(bytes.data(), bytes.size()));
  std::string expected;
  if (!bytes.empty() && bytes.size() <= SessionVault::kMaxStoreBytes) {
    require(std::ranges::equal(protector.lastBlob, blob), "load hands over the stored bytes");
    expected = RecordingProtector::opened(blob).value_or("");
  }
  require(loaded == expected, "load gives the opened text of a store within the limit, or none");
}

void checkSave(SessionVault& vault, std::string_view text) {
  const std::string before = vault.load();
  const kuvo::bridge::SessionVaultResult saved = vault.save(text);
  if (text.empty() || text.size() > SessionVault::kMaxTextBytes) {
    require(!saved.ok && saved.error == kuvo::platform::kErrorInvalid,
            "an empty or over-long text is refused as invalid");
    require(vault.load() == before, "a refused save leaves the store as it was");
    return;
  }
  require(saved.ok, "a text within the limits is saved");
  require(vault.load() == text, "a saved text loads back unchanged");
}

void checkClear(SessionVault& vault, std::string_view bytes) {
  require(scratch().folder().writeReplacing("session.bin.pending", bytes).ok,
          "a pending file can be left behind");
  require(vault.clear().ok, "clear removes the store and a pending file");
  require(!fs::exists(vault.storePath()) && !fs::exists(vault.pendingPath()),
          "nothing is left after clear");
  require(vault.load().empty(), "nothing loads after clear");
  require(vault.clear().ok, "clearing again finds nothing to fail on");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = kuvo::fuzz::textOf(data, size);
  RecordingProtector protector;
  SessionVault vault(&scratch().folder(), protector);
  checkStoredBytes(vault, protector, bytes);
  checkSave(vault, bytes);
  checkClear(vault, bytes);
  return 0;
}
