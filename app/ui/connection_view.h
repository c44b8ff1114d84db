#pragma once

#include <vector>

#include <QString>

#include "ui/controller_snapshot.h"
#include "ui/node_selector_view.h"
#include "ui/page_message.h"
#include "ui/platform_texts.h"

namespace kuvo {

// Everything the connection page decides, from one snapshot of the controller.
struct ConnectionView {
  // The status emblem's tint: green when connected, red when failed, grey otherwise.
  enum class Emblem {
    idle,
    connected,
    failed,
  };
  // connect: a filled button with a power symbol that calls connect; disconnect: an outlined
  // red button with a stop symbol that calls disconnect.
  enum class MainButton {
    connect,
    disconnect,
  };
  // What stands under the action row.
  enum class Footer {
    none,
    loginPrompt,
    refreshLink,
  };

  QString title;
  QString subtitle;

  bool showAdminWarning = false;
  QString adminWarning;  // warning tone

  Emblem emblem = Emblem::idle;
  // A spinner in the emblem instead of the power symbol.
  bool emblemBusy = false;
  QString emblemFill;
  QString emblemOutline;
  QString emblemIconColor;

  QString statusWord;
  bool showConnectedDot = false;
  QString statusLine;
  bool showConnectedAt = false;
  QString connectedAtLine;

  // The shown tag: the preferred one while it names a node of the list.
  std::optional<std::string> selectedTag;
  NodeSelectorView selector;

  MainButton mainButton = MainButton::connect;
  QString mainButtonText;
  bool mainButtonEnabled = false;
  // An extra outlined button beside the main one that calls disconnect; always enabled.
  bool showCancel = false;
  QString cancelText;

  Footer footer = Footer::none;
  QString loginLine;
  QString loginLink;
  QString refreshText;
  bool refreshEnabled = false;
  QString refreshColor;

  bool showTimes = false;
  QString authorizationCheckedLine;
  QString nodesDownloadedLine;

  // Under the card, in their fixed order.
  std::vector<PageMessage> messages;
};

[[nodiscard]] ConnectionView connectionView(const ControllerSnapshot& snapshot,
                                            const UiPlatform& platform = currentPlatform());

}  // namespace kuvo
