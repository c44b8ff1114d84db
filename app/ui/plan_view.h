#pragma once

#include <array>
#include <vector>

#include <QString>

#include "ui/controller_snapshot.h"
#include "ui/page_message.h"

namespace kuvo {

// One of the plan card's three figures.
struct MetricTile {
  QString label;
  QString value;
  bool highlight = false;
  QString valueColor;
};

// Everything the plan page decides, from one snapshot of the controller.
struct PlanView {
  // The button at the right end of the footer line.
  enum class FooterAction {
    goToLogin,
    renewOnWebsite,
  };

  QString title;
  QString subtitle;

  // The sync action in the title line, only with a session.
  bool showSync = false;
  QString syncText;
  bool syncEnabled = false;

  std::vector<PageMessage> messages;

  QString planName;
  QString badgeText;
  QString badgeColor;

  std::array<MetricTile, 3> tiles;

  // The usage bar and its lines, only when the share of the quota used is known.
  bool showUsage = false;
  double usedFraction = 0.0;
  QString usedPercentText;
  bool showObservedAt = false;
  QString observedAtText;

  QString footerText;
  FooterAction footerAction = FooterAction::goToLogin;
  QString footerButtonText;
  // Handed to openWebsite for renewOnWebsite.
  QString footerPath;
};

[[nodiscard]] PlanView planView(const ControllerSnapshot& snapshot);

}  // namespace kuvo
