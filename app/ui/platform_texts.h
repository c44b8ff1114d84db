#pragma once

#include <string_view>

#include <QString>

// The few texts that name the operating system. The Windows build shows them exactly as
// written for Windows; other builds name the platform they run on.
namespace kuvo {

enum class UiOs {
  windows,
  gnuLinux,
};

struct UiPlatform {
  UiOs os = UiOs::windows;
  std::string_view cpu = "amd64";
};

// The platform this build was made for.
[[nodiscard]] UiPlatform currentPlatform();

// Appended to the client version, e.g. " (Windows amd64)".
[[nodiscard]] QString versionSuffix(const UiPlatform& platform);
// The connection page's warning when the client lacks the rights to create the adapter.
[[nodiscard]] QString adminRightsHint(const UiPlatform& platform);
// The settings page's paragraph on where a remembered login is kept.
[[nodiscard]] QString savedLoginParagraph(const UiPlatform& platform);

}  // namespace kuvo
