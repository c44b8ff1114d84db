#pragma once

namespace kuvo {

// The pages rely on this order: a value's position is its index.
enum class CorePhase {
  disconnected,
  connecting,
  connected,
  disconnecting,
  failed,
};

}  // namespace kuvo
