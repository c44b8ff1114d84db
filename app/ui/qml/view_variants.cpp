/*
 * Turns the view structs into QVariantMap and QVariantList values whose string keys are what QML
 * binds to. The name helpers translate enumerators into strings, and the toVariant overloads copy
 * the fields and call one another for nested parts, so a settings view pulls in its messages, its
 * available release and its policy links. Nothing here keeps state, and a result is a snapshot
 * that does not follow later changes to the struct. A QML binding to a key that is absent reads
 * undefined instead of failing to compile, so a key renamed here has to be renamed in the QML too.
 */
#include "view_variants.h"

#include <QStringList>

namespace kuvo {
namespace {

// The switch has no default label, so a compiler that warns about unhandled enumerators can point
// here when a tone is added.
QString toneName(MessageTone tone) {
  switch (tone) {
    case MessageTone::info:
      return QStringLiteral("info");
    case MessageTone::warning:
      return QStringLiteral("warning");
    case MessageTone::error:
      return QStringLiteral("error");
  }
  // Reached only by a value outside the listed enumerators, such as one cast from an integer. The
  // mildest tone is then used, and the function still returns a string on every path.
  return QStringLiteral("info");
}

// These strings serve twice: as the "action" value that tells QML what the button does, and as the
// "key" of a bar that has an action. Changing one changes both.
QString actionName(PageMessage::Action action) {
  switch (action) {
    case PageMessage::Action::none:
      return QStringLiteral("none");
    case PageMessage::Action::retrySessionCleanup:
      return QStringLiteral("retrySessionCleanup");
    case PageMessage::Action::openDownloadPage:
      return QStringLiteral("openDownloadPage");
  }
  // An unlisted value is treated as a bar without an action.
  return QStringLiteral("none");
}

// Only the symbol is named here. Whether it is busy travels as the separate emblemBusy flag, so a
// connection in progress needs no emblem name of its own.
QString emblemName(ConnectionView::Emblem emblem) {
  switch (emblem) {
    case ConnectionView::Emblem::idle:
      return QStringLiteral("idle");
    case ConnectionView::Emblem::connected:
      return QStringLiteral("connected");
    case ConnectionView::Emblem::failed:
      return QStringLiteral("failed");
  }
  // An unlisted value shows the idle emblem, so it cannot claim a connection.
  return QStringLiteral("idle");
}

// The name says what a press does, not what state the connection is in. The visible text comes
// separately from mainButtonText, so QML should compare this name and not the label.
QString mainButtonName(ConnectionView::MainButton button) {
  switch (button) {
    case ConnectionView::MainButton::connect:
      return QStringLiteral("connect");
    case ConnectionView::MainButton::disconnect:
      return QStringLiteral("disconnect");
  }
  return QStringLiteral("connect");
}

// The footer has one form at a time, so a single name replaces a set of flags that could
// contradict each other.
QString footerName(ConnectionView::Footer footer) {
  switch (footer) {
    case ConnectionView::Footer::none:
      return QStringLiteral("none");
    case ConnectionView::Footer::loginPrompt:
      return QStringLiteral("loginPrompt");
    case ConnectionView::Footer::refreshLink:
      return QStringLiteral("refreshLink");
  }
  return QStringLiteral("none");
}

// Unlike the message actions and the connection footer, this enumeration has no "none": the plan
// footer has one of two actions.
QString footerActionName(PlanView::FooterAction action) {
  switch (action) {
    case PlanView::FooterAction::goToLogin:
      return QStringLiteral("goToLogin");
    case PlanView::FooterAction::renewOnWebsite:
      return QStringLiteral("renewOnWebsite");
  }
  return QStringLiteral("goToLogin");
}

// The names are independent of the enumerators' numeric order. The number itself goes to QML
// beside the name, as "index" in the shell map.
QString pageName(ShellPage page) {
  switch (page) {
    case ShellPage::connection:
      return QStringLiteral("connection");
    case ShellPage::plan:
      return QStringLiteral("plan");
    case ShellPage::account:
      return QStringLiteral("account");
    case ShellPage::settings:
      return QStringLiteral("settings");
  }
  // An unlisted value falls back to the first page, the same one a default NavEntry has.
  return QStringLiteral("connection");
}

}  // namespace

// The tone is passed both as a name and as a colour, taken from the same field so that the two
// agree. For the key, a cleanup bar keeps "retrySessionCleanup" while its button text changes to
// the running one, whereas a plain bar with text "A" gets "text:A" and becomes a different bar
// when the text changes. The prefix keeps a text that happens to equal an action name from
// matching that action's key. Two bars with the same action, or without one and with the same
// text, share a key.
QVariantMap toVariant(const PageMessage& message) {
  return {
      {QStringLiteral("text"), message.text},
      {QStringLiteral("tone"), toneName(message.tone)},
      {QStringLiteral("toneColor"), toneColor(message.tone)},
      {QStringLiteral("action"), actionName(message.action)},
      {QStringLiteral("actionText"), message.actionText},
      {QStringLiteral("actionEnabled"), message.actionEnabled},
      {QStringLiteral("actionPath"), message.actionPath},
      // What keeps a bar the same one for the page while its texts change: its action, or for a
      // bar without one its text.
      {QStringLiteral("key"), message.action == PageMessage::Action::none
                                  ? QStringLiteral("text:") + message.text
                                  : actionName(message.action)},
  };
}

// Keeps the order of the vector, so the order in which a view adds its messages is the order QML
// receives. An empty vector gives an empty list, not an invalid value.
QVariantList toVariant(const std::vector<PageMessage>& messages) {
  QVariantList list;
  // Each map is wrapped in a QVariant and becomes one element of the list.
  for (const PageMessage& message : messages)
    list.append(toVariant(message));
  return list;
}

// Only a path is handed over, not a full address, so the receiver has to know which site it
// belongs to.
QVariantList toVariant(const std::vector<PolicyLink>& links) {
  QVariantList list;
  for (const PolicyLink& link : links) {
    // The map type is spelled out because append needs a finished value to wrap; the braces alone
    // do not say that they mean a map.
    list.append(
        QVariantMap{{QStringLiteral("text"), link.text}, {QStringLiteral("path"), link.path}});
  }
  return list;
}

// Used on its own and as the nested "selector" value of the connection map, so a key changed here
// also changes what the connection page reads.
QVariantMap toVariant(const NodeSelectorView& view) {
  return {
      {QStringLiteral("enabled"), view.enabled},
      {QStringLiteral("loading"), view.loading},
      {QStringLiteral("interactive"), view.interactive},
      {QStringLiteral("text"), view.text},
      {QStringLiteral("textColor"), view.textColor},
      {QStringLiteral("accessibleName"), view.accessibleName},
  };
}

// The connection map nests the selector's view but not this look, so a caller that needs the look
// converts it separately.
QVariantMap toVariant(const NodeSelectorLook& look) {
  return {
      {QStringLiteral("fill"), look.fill},
      {QStringLiteral("outline"), look.outline},
      {QStringLiteral("outlineWidth"), look.outlineWidth},
      {QStringLiteral("shadow"), look.shadow},
      {QStringLiteral("iconColor"), look.iconColor},
  };
}

// Nested parts stay nested: the selector becomes a map inside this map and the messages a list of
// maps. Most other fields are copied unchanged, and texts are passed even when the matching show
// flag is false, so QML has to test the flag and not whether the text is empty.
QVariantMap toVariant(const ConnectionView& view) {
  // The administrator warning has no tone field in the view, so its tone name and colour are fixed
  // to warning here. A missing selectedTag is passed as a null QString, which QML sees as an empty
  // string; the optional is tested before it is dereferenced.
  return {
      {QStringLiteral("title"), view.title},
      {QStringLiteral("subtitle"), view.subtitle},
      {QStringLiteral("showAdminWarning"), view.showAdminWarning},
      {QStringLiteral("adminWarning"), view.adminWarning},
      {QStringLiteral("adminWarningTone"), toneName(MessageTone::warning)},
      {QStringLiteral("adminWarningToneColor"), toneColor(MessageTone::warning)},
      {QStringLiteral("emblem"), emblemName(view.emblem)},
      {QStringLiteral("emblemBusy"), view.emblemBusy},
      {QStringLiteral("emblemFill"), view.emblemFill},
      {QStringLiteral("emblemOutline"), view.emblemOutline},
      {QStringLiteral("emblemIconColor"), view.emblemIconColor},
      {QStringLiteral("statusWord"), view.statusWord},
      {QStringLiteral("showConnectedDot"), view.showConnectedDot},
      {QStringLiteral("statusLine"), view.statusLine},
      {QStringLiteral("showConnectedAt"), view.showConnectedAt},
      {QStringLiteral("connectedAtLine"), view.connectedAtLine},
      {QStringLiteral("selectedTag"),
       view.selectedTag ? QString::fromStdString(*view.selectedTag) : QString()},
      {QStringLiteral("selector"), toVariant(view.selector)},
      {QStringLiteral("mainButton"), mainButtonName(view.mainButton)},
      {QStringLiteral("mainButtonText"), view.mainButtonText},
      {QStringLiteral("mainButtonEnabled"), view.mainButtonEnabled},
      {QStringLiteral("showCancel"), view.showCancel},
      {QStringLiteral("cancelText"), view.cancelText},
      {QStringLiteral("footer"), footerName(view.footer)},
      {QStringLiteral("loginLine"), view.loginLine},
      {QStringLiteral("loginLink"), view.loginLink},
      {QStringLiteral("refreshText"), view.refreshText},
      {QStringLiteral("refreshEnabled"), view.refreshEnabled},
      {QStringLiteral("refreshColor"), view.refreshColor},
      {QStringLiteral("showTimes"), view.showTimes},
      {QStringLiteral("authorizationCheckedLine"), view.authorizationCheckedLine},
      {QStringLiteral("nodesDownloadedLine"), view.nodesDownloadedLine},
      {QStringLiteral("messages"), toVariant(view.messages)},
  };
}

// The usage fraction and its percent text both come ready from the view. Nothing is calculated
// here, so any rounding or clamping belongs where the view is built.
QVariantMap toVariant(const PlanView& view) {
  // MetricTile has no toVariant overload of its own, so the tiles are converted here first and
  // then placed in the map under one key.
  QVariantList tiles;
  for (const MetricTile& tile : view.tiles) {
    tiles.append(QVariantMap{
        {QStringLiteral("label"), tile.label},
        {QStringLiteral("value"), tile.value},
        {QStringLiteral("highlight"), tile.highlight},
        {QStringLiteral("valueColor"), tile.valueColor},
    });
  }
  return {
      {QStringLiteral("title"), view.title},
      {QStringLiteral("subtitle"), view.subtitle},
      {QStringLiteral("showSync"), view.showSync},
      {QStringLiteral("syncText"), view.syncText},
      {QStringLiteral("syncEnabled"), view.syncEnabled},
      {QStringLiteral("messages"), toVariant(view.messages)},
      {QStringLiteral("planName"), view.planName},
      {QStringLiteral("badgeText"), view.badgeText},
      {QStringLiteral("badgeColor"), view.badgeColor},
      {QStringLiteral("tiles"), tiles},
      {QStringLiteral("showUsage"), view.showUsage},
      {QStringLiteral("usedFraction"), view.usedFraction},
      {QStringLiteral("usedPercentText"), view.usedPercentText},
      {QStringLiteral("showObservedAt"), view.showObservedAt},
      {QStringLiteral("observedAtText"), view.observedAtText},
      {QStringLiteral("footerText"), view.footerText},
      {QStringLiteral("footerAction"), footerActionName(view.footerAction)},
      {QStringLiteral("footerButtonText"), view.footerButtonText},
      {QStringLiteral("footerPath"), view.footerPath},
  };
}

// The map holds the login form's texts, the account details and the logout dialog's texts together
// whatever the state is, so its set of keys does not change when showLoginForm does.
QVariantMap toVariant(const AccountView& view) {
  QVariantList details;
  // isLast is copied from the row, not worked out from its position, so the view has to set it
  // again if rows are added or reordered.
  for (const DetailRow& row : view.details) {
    details.append(QVariantMap{
        {QStringLiteral("label"), row.label},
        {QStringLiteral("value"), row.value},
        {QStringLiteral("isLast"), row.isLast},
    });
  }
  return {
      {QStringLiteral("title"), view.title},
      {QStringLiteral("subtitle"), view.subtitle},
      {QStringLiteral("messages"), toVariant(view.messages)},
      {QStringLiteral("showLoginForm"), view.showLoginForm},
      {QStringLiteral("formHeading"), view.formHeading},
      {QStringLiteral("emailHint"), view.emailHint},
      {QStringLiteral("passwordHint"), view.passwordHint},
      {QStringLiteral("formEnabled"), view.formEnabled},
      {QStringLiteral("rememberLabel"), view.rememberLabel},
      {QStringLiteral("loginText"), view.loginText},
      {QStringLiteral("registerLink"), view.registerLink},
      {QStringLiteral("registerPath"), view.registerPath},
      {QStringLiteral("email"), view.email},
      {QStringLiteral("userCaption"), view.userCaption},
      {QStringLiteral("details"), details},
      {QStringLiteral("dashboardText"), view.dashboardText},
      {QStringLiteral("dashboardPath"), view.dashboardPath},
      {QStringLiteral("logoutText"), view.logoutText},
      {QStringLiteral("logoutEnabled"), view.logoutEnabled},
      {QStringLiteral("logoutDialogTitle"), view.logoutDialogTitle},
      {QStringLiteral("logoutDialogText"), view.logoutDialogText},
      {QStringLiteral("logoutDialogCancel"), view.logoutDialogCancel},
      {QStringLiteral("logoutDialogConfirm"), view.logoutDialogConfirm},
      {QStringLiteral("policyLinks"), toVariant(view.policyLinks)},
      {QStringLiteral("supportLine"), view.supportLine},
  };
}

// The optional release becomes two keys: showAvailableRelease tells whether there is one, and
// availableRelease holds its message map or an empty map. QML therefore always finds a map there,
// but should test the flag before reading its texts.
QVariantMap toVariant(const SettingsView& view) {
  // The fixed-size array is copied into a QStringList because QVariant can hold that type directly
  // and QML can use it as a model.
  QStringList paragraphs;
  for (const QString& paragraph : view.privacyParagraphs)
    paragraphs.append(paragraph);
  return {
      {QStringLiteral("title"), view.title},
      {QStringLiteral("subtitle"), view.subtitle},
      {QStringLiteral("messages"), toVariant(view.messages)},
      {QStringLiteral("rightsHeading"), view.rightsHeading},
      {QStringLiteral("rightsLabel"), view.rightsLabel},
      {QStringLiteral("rightsCaption"), view.rightsCaption},
      {QStringLiteral("rightsBadge"), view.rightsBadge},
      {QStringLiteral("rightsBadgeColor"), view.rightsBadgeColor},
      {QStringLiteral("closeLabel"), view.closeLabel},
      {QStringLiteral("closeCaption"), view.closeCaption},
      {QStringLiteral("closeBadge"), view.closeBadge},
      {QStringLiteral("closeBadgeColor"), view.closeBadgeColor},
      {QStringLiteral("exitText"), view.exitText},
      {QStringLiteral("exitEnabled"), view.exitEnabled},
      {QStringLiteral("aboutHeading"), view.aboutHeading},
      {QStringLiteral("versionLabel"), view.versionLabel},
      {QStringLiteral("versionValue"), view.versionValue},
      {QStringLiteral("checkText"), view.checkText},
      {QStringLiteral("checkBusy"), view.checkBusy},
      {QStringLiteral("checkEnabled"), view.checkEnabled},
      {QStringLiteral("showDownloadPage"), view.showDownloadPage},
      {QStringLiteral("downloadPageText"), view.downloadPageText},
      {QStringLiteral("downloadPath"), view.downloadPath},
      {QStringLiteral("showStatus"), view.showStatus},
      {QStringLiteral("statusText"), view.statusText},
      {QStringLiteral("lastCheckLine"), view.lastCheckLine},
      {QStringLiteral("showAvailableRelease"), view.availableRelease.has_value()},
      {QStringLiteral("availableRelease"),
       view.availableRelease ? toVariant(*view.availableRelease) : QVariantMap()},
      {QStringLiteral("updateNote"), view.updateNote},
      {QStringLiteral("privacyHeading"), view.privacyHeading},
      {QStringLiteral("privacyParagraphs"), paragraphs},
      {QStringLiteral("policyLinks"), toVariant(view.policyLinks)},
      {QStringLiteral("supportLine"), view.supportLine},
  };
}

// loginPageIndex does not come from the view. It is a constant added so that QML can lead to the
// login page without repeating the number, which is 2 because account is the third page.
QVariantMap toVariant(const ShellView& view) {
  QVariantList entries;
  for (const NavEntry& entry : view.entries) {
    // The page goes out as a name and as a number. The number uses the same counting from zero as
    // the selectedIndex given to shellView, so plan is "plan" and 1.
    entries.append(QVariantMap{
        {QStringLiteral("page"), pageName(entry.page)},
        {QStringLiteral("index"), static_cast<int>(entry.page)},
        {QStringLiteral("label"), entry.label},
        {QStringLiteral("icon"), entry.icon},
        {QStringLiteral("selected"), entry.selected},
        {QStringLiteral("background"), entry.background},
        {QStringLiteral("foreground"), entry.foreground},
        {QStringLiteral("semiBold"), entry.semiBold},
        {QStringLiteral("showLabel"), entry.showLabel},
    });
  }
  return {
      {QStringLiteral("windowTitle"), view.windowTitle},
      {QStringLiteral("wide"), view.wide},
      {QStringLiteral("railWidth"), view.railWidth},
      {QStringLiteral("brand"), view.brand},
      {QStringLiteral("brandCentered"), view.brandCentered},
      {QStringLiteral("entries"), entries},
      {QStringLiteral("showTrayStatus"), view.showTrayStatus},
      {QStringLiteral("trayStatus"), view.trayStatus},
      {QStringLiteral("showPage"), view.showPage},
      {QStringLiteral("loginPageIndex"), kLoginPageIndex},
  };
}

// The notes arrive already shortened and, when the release has none, replaced by a fixed sentence,
// so updatePromptView's result needs no empty case in QML.
QVariantMap toVariant(const UpdatePromptView& view) {
  return {
      {QStringLiteral("title"), view.title},
      {QStringLiteral("currentVersionLine"), view.currentVersionLine},
      {QStringLiteral("newVersionLine"), view.newVersionLine},
      {QStringLiteral("releasedLine"), view.releasedLine},
      {QStringLiteral("notes"), view.notes},
      {QStringLiteral("hint"), view.hint},
      {QStringLiteral("laterText"), view.laterText},
      {QStringLiteral("downloadText"), view.downloadText},
      {QStringLiteral("downloadPath"), view.downloadPath},
  };
}

// A separate small map, not nested in the account map, so the toggle can be converted again
// without rebuilding the page.
QVariantMap toVariant(const PasswordToggle& toggle) {
  return {
      {QStringLiteral("openEye"), toggle.openEye},
      {QStringLiteral("tooltip"), toggle.tooltip},
  };
}

// A hidden view still yields the full set of keys, with visible false and empty texts, so bindings
// do not turn undefined when the connection ends.
QVariantMap toVariant(const TrafficView& view) {
  return {
      {QStringLiteral("visible"), view.visible},
      {QStringLiteral("uploadLabel"), view.uploadLabel},
      {QStringLiteral("downloadLabel"), view.downloadLabel},
      {QStringLiteral("uploadRate"), view.uploadRate},
      {QStringLiteral("downloadRate"), view.downloadRate},
      {QStringLiteral("totalsLine"), view.totalsLine},
      {QStringLiteral("accessibleName"), view.accessibleName},
  };
}

}  // namespace kuvo
