#pragma once

#include <array>
#include <vector>

#include <QString>

#include "ui/controller_snapshot.h"
#include "ui/page_message.h"
#include "ui/policy_links.h"

namespace kuvo {

// One label/value line of the signed-in details.
struct DetailRow {
  QString label;
  QString value;
  bool isLast = false;
};

// Everything the account page decides, from one snapshot of the controller and the page's own
// flag of a confirmed logout in flight.
struct AccountView {
  QString title;
  QString subtitle;

  std::vector<PageMessage> messages;

  // The login form while nobody is signed in, the account details otherwise.
  bool showLoginForm = true;

  QString formHeading;
  QString emailHint;
  QString passwordHint;
  // The fields, the check box and the login button; the show-password toggle stays usable.
  bool formEnabled = false;
  QString rememberLabel;
  QString loginText;
  QString registerLink;
  QString registerPath;

  QString email;
  QString userCaption;
  std::array<DetailRow, 3> details;
  QString dashboardText;
  QString dashboardPath;
  QString logoutText;
  bool logoutEnabled = false;

  QString logoutDialogTitle;
  QString logoutDialogText;
  QString logoutDialogCancel;
  QString logoutDialogConfirm;

  std::vector<PolicyLink> policyLinks;
  QString supportLine;
};

[[nodiscard]] AccountView accountView(const ControllerSnapshot& snapshot, bool loggingOut);

// The form's messages; empty when the input is valid. Shown only when a login is attempted.
[[nodiscard]] QString emailError(const QString& email);
[[nodiscard]] QString passwordError(const QString& password);
// The e-mail as the controller receives it: without surrounding white space.
[[nodiscard]] QString loginEmail(const QString& email);

// The toggle at the password field's end.
struct PasswordToggle {
  // true: an open eye (the password is hidden); false: a crossed eye.
  bool openEye = true;
  QString tooltip;
};

[[nodiscard]] PasswordToggle passwordToggle(bool obscured);

}  // namespace kuvo
