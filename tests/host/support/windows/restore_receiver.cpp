/*
 * Stands in for a running instance's main window, so that tests can see the restore and exit
 * requests other code sends it. The window procedure counts both kinds in file-wide variables, and
 * the receiver's take functions pump the window's messages and then hand out and reset one count.
 * They must run on the thread that opened the receiver, because messages are delivered there.
 */
#include "support/restore_receiver.h"

#include <windows.h>

#include <string>
#include <utility>

#include "platform/restore_request.h"
#include "platform/windows/native_window.h"
#include "platform/windows/utf16.h"

namespace kuvo::test {

namespace {

// The restore message is sent, not posted: the window procedure sees it (during the peek below)
// and its return value is the answer. One receiver per process.
UINT restoreMessage = 0;
// When false, a request is still counted but gets 0, as from a window that does not answer.
bool answerRequests = true;
int requestsSeen = 0;
int exitRequestsSeen = 0;

LRESULT CALLBACK receive(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // Until registration the identifier is 0, which is also WM_NULL, so the first test keeps such
  // messages from being counted.
  if (restoreMessage != 0 && message == restoreMessage) {
    ++requestsSeen;
    return answerRequests ? platform::kRestoreAnswered : 0;
  }
  if (message == platform::NativeWindow::kExitRequestMessage) {
    ++exitRequestsSeen;
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

class WindowReceiver final : public RestoreReceiver {
 public:
  explicit WindowReceiver(HWND window) : window_(window) {}
  ~WindowReceiver() override { DestroyWindow(window_); }

  int takeRequests() override { return take(requestsSeen); }
  int takeExitRequests() override { return take(exitRequestsSeen); }

 private:
  // Pumping updates both counts but only the one asked for is reset: with one restore and two exit
  // requests waiting, takeRequests returns 1 and the two remain for takeExitRequests.
  int take(int& seen) {
    MSG message;
    while (PeekMessageW(&message, window_, 0, 0, PM_REMOVE))
      DispatchMessageW(&message);
    return std::exchange(seen, 0);
  }

  HWND window_;
};

}  // namespace

std::unique_ptr<RestoreReceiver> openRestoreReceiver(const platform::NamedLock& /*instanceLock*/,
                                                     std::string_view instanceName, bool answer) {
  const std::wstring name = platform::utf8ToUtf16(instanceName);
  const std::wstring className = name + L".MainWindow";
  // Every process that registers this string gets the same message number. It and the answer are
  // set before the window exists, so its first message already finds them.
  restoreMessage = RegisterWindowMessageW((name + L".RestoreMainWindow").c_str());
  answerRequests = answer;
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = receive;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.lpszClassName = className.c_str();
  // The class stays registered after the receiver is gone, so opening the same name again in this
  // process gives null.
  if (restoreMessage == 0 || RegisterClassW(&windowClass) == 0) return nullptr;
  // Hidden, and top-level: FindWindowW does not see message-only windows.
  const HWND window = CreateWindowExW(0, className.c_str(), L"kuvo", WS_OVERLAPPEDWINDOW, 0, 0, 100,
                                      100, nullptr, nullptr, windowClass.hInstance, nullptr);
  if (window == nullptr) return nullptr;
  return std::make_unique<WindowReceiver>(window);
}

}  // namespace kuvo::test
