#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <QString>

#include "data/client_update.h"
#include "ui/controller_snapshot.h"

namespace kuvo {

// The update dialog's texts for one release.
struct UpdatePromptView {
  QString title;
  QString currentVersionLine;
  QString newVersionLine;
  QString releasedLine;
  // Shown as selectable text; the fixed no-notes sentence when the release has none.
  QString notes;
  QString hint;
  QString laterText;
  QString downloadText;
  QString downloadPath;
};

inline constexpr std::size_t kPromptNotesCodePoints = 4000;

[[nodiscard]] UpdatePromptView updatePromptView(const ClientUpdate& release,
                                                const std::string& currentVersion);
// The first kPromptNotesCodePoints code points of UTF-8 notes, without surrounding white space.
[[nodiscard]] QString promptNotes(std::string_view notes);

// When the shell offers a found release: never over another dialog or menu, never in the
// background, and never while a connection or an account operation is under way. The shell
// schedules the deferred steps after its next drawn frame and owns the dialog; this class keeps
// the three flags so that at most one show is scheduled, one dialog open and one close
// scheduled, and makes every decision.
class UpdatePromptGate {
 public:
  // What the shell knows of itself when a decision is due.
  struct Shell {
    bool mounted = true;
    bool foreground = false;
    // No dialog or menu is open above the shell.
    bool topmost = true;
    // An editable text field has the focus: a dialog now would take the keystrokes meant for
    // it.
    bool typing = false;
    // The controller is still the one the shell had when the show was queued.
    bool sameController = true;
  };

  // True when the shell must now schedule showAtFrame after its next frame.
  [[nodiscard]] bool queue(const Shell& shell, const ControllerSnapshot& snapshot);
  // True when the dialog must open now for snapshot.updates.pendingPrompt: the shell then marks
  // that version as shown before drawing the dialog, and calls closed() once it has closed.
  [[nodiscard]] bool showAtFrame(const Shell& shell, const ControllerSnapshot& snapshot);
  void closed();

  // An open prompt gives way to a connection starting or stopping and to the client exiting.
  // True when the shell must now schedule closeAtFrame after its next frame.
  [[nodiscard]] bool dismissFor(const ControllerSnapshot& snapshot);
  // Also used when the shell gets another controller.
  [[nodiscard]] bool dismiss();
  // True when the open dialog must be removed now; routeActive: its route is known and still on
  // the stack.
  [[nodiscard]] bool closeAtFrame(bool mounted, bool routeActive);

  // Whether the dialog's answer (none when it was closed without one) opens the download page.
  [[nodiscard]] static bool opensDownload(std::optional<bool> answer, const Shell& shell,
                                          const ControllerSnapshot& snapshot);

  [[nodiscard]] bool queued() const { return queued_; }
  [[nodiscard]] bool showing() const { return showing_; }
  [[nodiscard]] bool dismissing() const { return dismissing_; }

 private:
  bool queued_ = false;
  bool showing_ = false;
  bool dismissing_ = false;
};

}  // namespace kuvo
