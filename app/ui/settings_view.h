#pragma once

#include <array>
#include <optional>
#include <vector>

#include <QString>

#include "ui/controller_snapshot.h"
#include "ui/page_message.h"
#include "ui/platform_texts.h"
#include "ui/policy_links.h"

namespace kuvo {

// Everything the settings page decides, from one snapshot of the controller.
struct SettingsView {
  QString title;
  QString subtitle;

  std::vector<PageMessage> messages;

  QString rightsHeading;
  QString rightsLabel;
  QString rightsCaption;
  QString rightsBadge;
  QString rightsBadgeColor;
  QString closeLabel;
  QString closeCaption;
  QString closeBadge;
  QString closeBadgeColor;
  QString exitText;
  bool exitEnabled = false;

  QString aboutHeading;
  QString versionLabel;
  QString versionValue;
  QString checkText;
  // A spinner in place of the update symbol.
  bool checkBusy = false;
  bool checkEnabled = false;
  // Only while no newer release is known; the info bar below offers the download then.
  bool showDownloadPage = false;
  QString downloadPageText;
  QString downloadPath;
  // Announced by assistive technology when it changes.
  bool showStatus = false;
  QString statusText;
  QString lastCheckLine;
  std::optional<PageMessage> availableRelease;
  QString updateNote;

  QString privacyHeading;
  std::array<QString, 5> privacyParagraphs;
  std::vector<PolicyLink> policyLinks;
  QString supportLine;
};

[[nodiscard]] SettingsView settingsView(const ControllerSnapshot& snapshot,
                                        const UiPlatform& platform = currentPlatform());

}  // namespace kuvo
