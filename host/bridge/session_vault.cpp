/*
 * Stores one text as an encrypted file and reads it back. save() checks the size, encrypts, then
 * replaces the store; load() reverses this and folds every failure into an empty text. The folder
 * is borrowed and may be null, which each method handles for itself.
 */
#include "bridge/session_vault.h"

#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "platform/files.h"
#include "platform/runtime_dir.h"

namespace kuvo::bridge {

namespace {

constexpr std::string_view kStoreName = "session.bin";
// Only clear() removes this name, so it must match what an interrupted writeReplacing() leaves
// behind.
constexpr std::string_view kPendingName = "session.bin.pending";

}  // namespace

SessionVault::SessionVault(platform::RuntimeFolder* folder, SessionProtector& protector)
    : folder_(folder), protector_(protector) {}

std::filesystem::path SessionVault::storePath() const {
  return folder_ != nullptr ? folder_->path() / kStoreName : std::filesystem::path();
}

std::filesystem::path SessionVault::pendingPath() const {
  return folder_ != nullptr ? folder_->path() / kPendingName : std::filesystem::path();
}

SessionVaultResult SessionVault::save(std::string_view text) {
  // Counts bytes, not characters: 16384 pass, 16385 do not. An empty text is refused because
  // load() returns "" for "nothing stored".
  if (text.empty() || text.size() > kMaxTextBytes) {
    return {.ok = false, .error = platform::kErrorInvalid};
  }
  // Without a runtime directory the file would land in the working directory.
  if (folder_ == nullptr) return {.ok = false, .error = platform::kErrorNotFound};

  // Encrypting comes before any write, so a failure here leaves the previous store alone.
  const platform::ProtectResult blob =
      protector_.protect(std::as_bytes(std::span(text.data(), text.size())));
  if (!blob.ok) return {.ok = false, .error = blob.error};
  const platform::FileResult written = folder_->writeReplacing(kStoreName, blob.bytes.view());
  if (!written.ok) return {.ok = false, .error = written.error};
  return {.ok = true};
}

std::string SessionVault::load() {
  if (folder_ == nullptr) return {};
  // The read limit is twice the text limit, since the encrypted form can be larger than its text.
  const platform::FileReadResult file = folder_->read(kStoreName, kMaxStoreBytes);
  if (!file.ok || file.bytes.empty()) return {};
  const platform::ProtectResult plain = protector_.unprotect(file.bytes);
  if (!plain.ok || plain.bytes.empty()) return {};
  return {reinterpret_cast<const char*>(plain.bytes.data()), plain.bytes.size()};
}

SessionVaultResult SessionVault::clear() {
  if (folder_ == nullptr) return {.ok = true};
  SessionVaultResult result{.ok = true};
  // Keeps going after a failure so that both files are tried; result.ok guards the first error
  // from being overwritten by the second.
  for (const std::string_view name : {kStoreName, kPendingName}) {
    const platform::FileResult removed = folder_->remove(name);
    if (result.ok && !removed.ok && !platform::isFileNotFound(removed.error)) {
      result = {.ok = false, .error = removed.error};
    }
  }
  return result;
}

}  // namespace kuvo::bridge
