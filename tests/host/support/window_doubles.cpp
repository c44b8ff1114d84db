/*
 * Stands in for the visible window and the native shell, writing calls as short texts into the log
 * the test passes in. Show commands change the window's flags, which placement() turns back into
 * one state. The shell's outcomes come from fields the test sets. Given the same log, both doubles
 * show the order of calls across them.
 */
#include "support/window_doubles.h"

#include <algorithm>

namespace kuvo::test {

void FakeVisibleWindow::show(window::ShowCommand command) {
  visible = true;
  switch (command) {
    case window::ShowCommand::kNormal:
      log_.push_back("show normal");
      maximised = false;
      minimised = false;
      return;
    case window::ShowCommand::kMaximised:
      log_.push_back("show maximised");
      maximised = true;
      minimised = false;
      return;
    case window::ShowCommand::kRestore:
      log_.push_back("show restored");
      // Minimised with restoresMaximised true comes back maximised, with false it comes back
      // normal. A window that was not minimised keeps its maximised flag.
      if (minimised) maximised = restoresMaximised;
      minimised = false;
      return;
    // Only visible changes here: a minimised window stays minimised.
    case window::ShowCommand::kShow:
      log_.push_back("show");
      return;
  }
}

void FakeVisibleWindow::hide() {
  log_.push_back("hide");
  visible = false;
}

std::optional<window::WindowPlacement> FakeVisibleWindow::placement() const {
  if (!placementReadable) return std::nullopt;
  using State = window::WindowPlacement::State;
  // Minimised is tested first, because maximised may still be true beneath it.
  const State state = minimised   ? State::kMinimised
                      : maximised ? State::kMaximised
                                  : State::kNormal;
  return window::WindowPlacement{.state = state, .restoresMaximised = restoresMaximised};
}

bool FakeShell::addTrayIcon() {
  // A failed attempt gets its own text, so countOf with "add icon" counts successes alone.
  log_.push_back(addWorks ? "add icon" : "add icon failed");
  return addWorks;
}

bool FakeShell::modifyTrayIcon() {
  log_.push_back(modifyWorks ? "modify icon" : "modify icon failed");
  return modifyWorks;
}

platform::TrayMenuChoice FakeShell::showTrayMenu() {
  log_.push_back("menu");
  // Runs after "menu" is logged and before menuChoice is read, so the callback's own calls are
  // logged after the menu opened, and it can still change the choice.
  if (whileMenuOpen) whileMenuOpen();
  return menuChoice;
}

void FakeShell::showWarning(std::string_view text) {
  log_.push_back("warning");
  // The text is kept apart from the log, which holds just the fixed word "warning".
  warnings.emplace_back(text);
}

bool FakeShell::postExitRequest() {
  log_.push_back(postWorks ? "post exit" : "post exit failed");
  return postWorks;
}

int countOf(const std::vector<std::string>& log, const std::string& entry) {
  return static_cast<int>(std::count(log.begin(), log.end(), entry));
}

}  // namespace kuvo::test
