#include "bridge/session_vault.h"

#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "platform/files.h"

namespace kuvo::bridge {

SessionVault::SessionVault(std::filesystem::path dataDir, SessionProtector& protector)
    : dataDir_(std::move(dataDir)), protector_(protector) {}

std::filesystem::path SessionVault::storePath() const {
  return dataDir_ / "session.bin";
}

std::filesystem::path SessionVault::pendingPath() const {
  return dataDir_ / "session.bin.pending";
}

SessionVaultResult SessionVault::save(std::string_view text) {
  if (text.empty() || text.size() > kMaxTextBytes) {
    return {.ok = false, .error = platform::kErrorInvalid};
  }
  // Without a runtime directory the file would land in the working directory.
  if (dataDir_.empty()) return {.ok = false, .error = platform::kErrorNotFound};

  const platform::ProtectResult blob =
      protector_.protect(std::as_bytes(std::span(text.data(), text.size())));
  if (!blob.ok) return {.ok = false, .error = blob.error};
  const platform::FileResult written = platform::writeFileReplacing(storePath(), blob.bytes.view());
  if (!written.ok) return {.ok = false, .error = written.error};
  return {.ok = true};
}

std::string SessionVault::load() {
  if (dataDir_.empty()) return {};
  const platform::FileReadResult file = platform::readFileLimited(storePath(), kMaxStoreBytes);
  if (!file.ok || file.bytes.empty()) return {};
  const platform::ProtectResult plain = protector_.unprotect(file.bytes);
  if (!plain.ok || plain.bytes.empty()) return {};
  return {reinterpret_cast<const char*>(plain.bytes.data()), plain.bytes.size()};
}

SessionVaultResult SessionVault::clear() {
  if (dataDir_.empty()) return {.ok = true};
  SessionVaultResult result{.ok = true};
  for (const std::filesystem::path& path : {storePath(), pendingPath()}) {
    const platform::FileResult removed = platform::removeFile(path);
    if (result.ok && !removed.ok && !platform::isFileNotFound(removed.error)) {
      result = {.ok = false, .error = removed.error};
    }
  }
  return result;
}

}  // namespace kuvo::bridge
