#include "platform/restore_request.h"

#include <windows.h>

#include <string>

#include "platform/windows/utf16.h"

namespace kuvo::platform {

bool requestRestore(std::string_view instanceName) {
  const std::wstring name = utf8ToUtf16(instanceName);
  const HWND window = FindWindowW((name + L".MainWindow").c_str(), nullptr);
  const UINT message = RegisterWindowMessageW((name + L".RestoreMainWindow").c_str());
  if (window == nullptr || message == 0) return false;
  DWORD processId = 0;
  GetWindowThreadProcessId(window, &processId);
  // The running instance may only take the foreground if we, the foreground process, allow it.
  if (processId != 0) AllowSetForegroundWindow(processId);
  return PostMessageW(window, message, 0, 0) != FALSE;
}

RestoreRequest acceptRestoreRequest(const NamedLock& /*instanceLock*/) {
  return RestoreRequest::kNone;
}

}  // namespace kuvo::platform
