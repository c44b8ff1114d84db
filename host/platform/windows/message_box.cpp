#include "platform/message_box.h"

#include <windows.h>

#include <string>

#include "platform/windows/utf16.h"

namespace kuvo::platform {

namespace {

constexpr wchar_t kTitle[] = L"kuvo";
constexpr wchar_t kDialogClass[] = L"#32770";
constexpr int kMaxNameChars = 32;

BOOL CALLBACK closeIfOurBox(HWND window, LPARAM /*unused*/) {
  wchar_t className[kMaxNameChars + 1] = {};
  wchar_t title[kMaxNameChars + 1] = {};
  GetClassNameW(window, className, kMaxNameChars + 1);
  GetWindowTextW(window, title, kMaxNameChars + 1);
  if (std::wstring_view(className) == kDialogClass && std::wstring_view(title) == kTitle) {
    PostMessageW(window, WM_CLOSE, 0, 0);
  }
  return TRUE;
}

// A thread timer fires inside the message box's own modal loop, on this thread.
void CALLBACK closeOurBoxes(HWND /*window*/, UINT /*message*/, UINT_PTR /*timer*/, DWORD /*time*/) {
  EnumThreadWindows(GetCurrentThreadId(), closeIfOurBox, 0);
}

}  // namespace

MessageBoxResult showMessageBox(std::string_view text,
                                std::optional<std::chrono::milliseconds> closeAfter) {
  UINT_PTR timer = 0;
  if (closeAfter) {
    timer = SetTimer(nullptr, 0, static_cast<UINT>(closeAfter->count()), closeOurBoxes);
    if (timer == 0) return MessageBoxResult::kNoTimer;
  }
  const int answer =
      MessageBoxW(nullptr, utf8ToUtf16(text).c_str(), kTitle, MB_OK | MB_ICONINFORMATION);
  if (timer != 0) KillTimer(nullptr, timer);
  // Closed by the timer the box may answer IDCANCEL; a failure is 0 (Wine's is -1).
  return answer > 0 ? MessageBoxResult::kShown : MessageBoxResult::kFailed;
}

}  // namespace kuvo::platform
