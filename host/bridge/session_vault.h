#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "bridge/session_protector.h"
#include "platform/error_code.h"
#include "platform/runtime_dir.h"

namespace kuvo::bridge {

struct SessionVaultResult {
  bool ok = false;
  platform::ErrorCode error = 0;
};

// The saved login: one text, encrypted for the current user in `session.bin` inside the runtime
// directory. The text is never parsed, only its size is checked. Keeps nothing in memory.
class SessionVault {
 public:
  static constexpr std::size_t kMaxTextBytes = 16'384;
  static constexpr std::size_t kMaxStoreBytes = 32'768;

  // `folder` is the prepared runtime folder; null when it was never prepared.
  SessionVault(platform::RuntimeFolder* folder, SessionProtector& protector);

  // Fails with kErrorInvalid for an empty text or one over kMaxTextBytes, otherwise with the
  // failing step's error; the previous store is then left as it was.
  [[nodiscard]] SessionVaultResult save(std::string_view text);

  // The saved text, or "" when nothing usable is stored.
  [[nodiscard]] std::string load();

  // Removes the store and an interrupted save's leftover; missing files count as removed. Fails
  // with the first other removal error.
  [[nodiscard]] SessionVaultResult clear();

  // Where the store and an interrupted save's leftover are; empty without a folder.
  [[nodiscard]] std::filesystem::path storePath() const;
  [[nodiscard]] std::filesystem::path pendingPath() const;

 private:
  platform::RuntimeFolder* folder_;
  SessionProtector& protector_;
};

}  // namespace kuvo::bridge
