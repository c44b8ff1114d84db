#pragma once

#include <optional>

namespace kuvo::window {

// How to show the visible window.
enum class ShowCommand {
  kNormal,     // normal size and position
  kMaximised,  // maximised
  kRestore,    // out of the minimised state, back to what it was before
  kShow,       // as it is
};

// Where the window stands, as the window manager keeps it.
struct WindowPlacement {
  enum class State { kNormal, kMinimised, kMaximised };
  State state = State::kNormal;
  // While minimised: it comes back maximised.
  bool restoresMaximised = false;
};

// The window the user sees, hosting the UI module's view. The toolkit's window implements it;
// tests use a double.
class VisibleWindow {
 public:
  virtual ~VisibleWindow() = default;

  virtual void show(ShowCommand command) = 0;
  virtual void hide() = 0;
  virtual void bringToFront() = 0;
  [[nodiscard]] virtual bool isMaximised() const = 0;
  [[nodiscard]] virtual bool isMinimised() const = 0;
  // nullopt when it cannot be read.
  [[nodiscard]] virtual std::optional<WindowPlacement> placement() const = 0;
};

}  // namespace kuvo::window
