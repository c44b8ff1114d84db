/*
 * Prepares the update dialog's texts and decides when the dialog may open or close. The gate works
 * in two steps each way: queue then showAtFrame, and dismiss then closeAtFrame, with conditions
 * tested again at the frame because they may have changed. The showing flag lasts until closed is
 * called.
 */
#include "update_prompt.h"

#include "data/unicode_trim.h"
#include "ui/formatters.h"

namespace kuvo {
namespace {

bool busy(const ControllerSnapshot& s) {
  return transitioning(s.phase) || s.accountBusy || s.exiting;
}

}  // namespace

QString promptNotes(std::string_view notes) {
  std::size_t codePoints = 0;
  std::size_t end = 0;
  for (; end < notes.size(); ++end) {
    const auto byte = static_cast<unsigned char>(notes[end]);
    // Continuation bytes are skipped without counting, so the loop can stop only where a character
    // starts. For 4001 three-byte characters it stops at byte 12000, and none is split.
    if ((byte & 0xC0) == 0x80) continue;
    if (codePoints == kPromptNotesCodePoints) break;
    ++codePoints;
  }
  const std::string_view trimmed = trimUnicodeWhitespace(notes.substr(0, end));
  return QString::fromUtf8(trimmed.data(), static_cast<qsizetype>(trimmed.size()));
}

UpdatePromptView updatePromptView(const ClientUpdate& release, const std::string& currentVersion) {
  const QString version = QString::fromStdString(release.version());
  UpdatePromptView view;
  view.title = QStringLiteral("发现新版本 v") + version;
  view.currentVersionLine = QStringLiteral("当前版本：v") + QString::fromStdString(currentVersion);
  view.newVersionLine = QStringLiteral("新版本：v") + version;
  view.releasedLine = QStringLiteral("发布日期：") + formatDate(release.releasedAt());
  view.notes = promptNotes(release.notes());
  // Also covers notes made only of white space, which trimming empties.
  if (view.notes.isEmpty()) view.notes = QStringLiteral("本次发布未提供更新说明。");
  view.hint =
      QStringLiteral("请从官网下载新版本。安装前请自行断开连接，并从托盘或设置彻底退出客户端。");
  view.laterText = QStringLiteral("稍后");
  view.downloadText = QStringLiteral("前往官网下载");
  view.downloadPath = QStringLiteral("/download");
  return view;
}

bool UpdatePromptGate::queue(const Shell& shell, const ControllerSnapshot& snapshot) {
  if (!shell.mounted || queued_ || showing_ || !shell.foreground) return false;
  if (!snapshot.updates.pendingPrompt) return false;
  queued_ = true;
  return true;
}

bool UpdatePromptGate::showAtFrame(const Shell& shell, const ControllerSnapshot& snapshot) {
  // Cleared before any check, so a refused show can be queued again later.
  queued_ = false;
  if (!shell.mounted || !shell.sameController || !shell.foreground) return false;
  if (!shell.topmost || shell.typing || showing_ || busy(snapshot)) return false;
  if (!snapshot.updates.pendingPrompt) return false;
  showing_ = true;
  return true;
}

void UpdatePromptGate::closed() {
  showing_ = false;
}

bool UpdatePromptGate::dismissFor(const ControllerSnapshot& snapshot) {
  if (!transitioning(snapshot.phase) && !snapshot.exiting) return false;
  return dismiss();
}

bool UpdatePromptGate::dismiss() {
  if (!showing_ || dismissing_) return false;
  // Only the removal is scheduled; showing_ stays true, which blocks a second prompt meanwhile.
  dismissing_ = true;
  return true;
}

bool UpdatePromptGate::closeAtFrame(bool mounted, bool routeActive) {
  dismissing_ = false;
  return mounted && routeActive;
}

bool UpdatePromptGate::opensDownload(std::optional<bool> answer, const Shell& shell,
                                     const ControllerSnapshot& snapshot) {
  // An absent answer differs from true, so closing without a choice opens nothing.
  return answer == std::optional<bool>(true) && shell.mounted && shell.sameController &&
         !snapshot.exiting;
}

}  // namespace kuvo
