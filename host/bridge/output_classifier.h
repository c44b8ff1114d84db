#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kuvo::bridge {

// Keeps the newest core output and derives from it, after every chunk, the user text that
// explains why a start failed, and the one error code the UI module acts on.
class OutputClassifier {
 public:
  static constexpr std::size_t kTailBytes = 16'384;
  static constexpr std::string_view kPortInUseCode = "controller_port_in_use";

  // tunRefusals: the system's wordings of a TUN adapter refused for want of rights.
  explicit OutputClassifier(std::span<const std::string_view> tunRefusals);

  // Forgets the output and everything derived from it; port is the current start's
  // controller port (0: none).
  void reset(int controllerPort);
  // Drops the output but keeps what was derived from it, so it can still be read after the
  // core has gone.
  void clearTail() { tail_.clear(); }
  void append(std::string_view chunk);

  [[nodiscard]] const std::string& tail() const { return tail_; }
  [[nodiscard]] const std::string& errorSummary() const { return errorSummary_; }
  [[nodiscard]] const std::string& errorCode() const { return errorCode_; }

  // True when a single line of output reports that the controller could not bind `port`.
  [[nodiscard]] static bool controllerPortBusy(std::string_view output, int port);

 private:
  void classify();

  std::vector<std::string_view> tunRefusals_;
  int controllerPort_ = 0;
  std::string tail_;
  std::string errorSummary_;
  std::string errorCode_;
};

}  // namespace kuvo::bridge
