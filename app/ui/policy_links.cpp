/*
 * Builds the policy row's links and the support address line as plain values.
 */
#include "policy_links.h"

namespace kuvo {

std::vector<PolicyLink> policyLinks(bool showRefund) {
  std::vector<PolicyLink> links = {
      {QStringLiteral("隐私说明"), QStringLiteral("/privacy")},
      {QStringLiteral("服务条款"), QStringLiteral("/terms")},
  };
  if (showRefund) links.push_back({QStringLiteral("退款与售后"), QStringLiteral("/refund")});
  // Added after the optional refund entry so that it stays last. It shares its path with the first
  // link, so a path does not identify an entry.
  links.push_back({QStringLiteral("联系支持与隐私申请"), QStringLiteral("/privacy")});
  return links;
}

QString supportEmailLine(std::string_view supportEmail) {
  return QStringLiteral("支持邮箱：") +
         QString::fromUtf8(supportEmail.data(), static_cast<qsizetype>(supportEmail.size())) +
         QStringLiteral("（忘记密码时也可联系）");
}

}  // namespace kuvo
