#pragma once

#include <string_view>
#include <vector>

#include <QString>

namespace kuvo {

// One link of the policy row; path is handed to openWebsite.
struct PolicyLink {
  QString text;
  QString path;

  friend bool operator==(const PolicyLink&, const PolicyLink&) = default;
};

// The links in their row order; the refund entry only where the page asks for it.
[[nodiscard]] std::vector<PolicyLink> policyLinks(bool showRefund);
// The grey line under the links naming the support address.
[[nodiscard]] QString supportEmailLine(std::string_view supportEmail);

}  // namespace kuvo
