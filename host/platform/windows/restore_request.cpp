#include "platform/restore_request.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "platform/windows/utf16.h"

namespace kuvo::platform {

bool requestRestore(std::string_view instanceName, std::chrono::milliseconds answerLimit,
                    const std::filesystem::path& /*lockFolder*/) {
  const std::wstring name = utf8ToUtf16(instanceName);
  const HWND window = FindWindowW((name + L".MainWindow").c_str(), nullptr);
  const UINT message = RegisterWindowMessageW((name + L".RestoreMainWindow").c_str());
  if (window == nullptr || message == 0) return false;
  DWORD processId = 0;
  GetWindowThreadProcessId(window, &processId);
  // The running instance may only take the foreground if we, the foreground process, allow it.
  if (processId != 0) AllowSetForegroundWindow(processId);
  // Sent, not posted: only the window's answer tells a window that came back from one that is
  // exiting (or too busy stopping the core to look).
  DWORD_PTR result = 0;
  const auto limit = static_cast<UINT>(std::clamp<std::int64_t>(answerLimit.count(), 0, 60'000));
  return SendMessageTimeoutW(window, message, 0, 0, SMTO_ABORTIFHUNG | SMTO_ERRORONEXIT, limit,
                             &result) != 0 &&
         static_cast<std::intptr_t>(result) == kRestoreAnswered;
}

RestoreRequest acceptRestoreRequest(const NamedLock& /*instanceLock*/, bool /*answer*/) {
  return RestoreRequest::kNone;
}

}  // namespace kuvo::platform
