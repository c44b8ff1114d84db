/*
 * Declares one overload set for converting views, chosen by argument type, so a caller writes
 * toVariant for a whole page or for a part of it. Since the overloads are declared together here,
 * their definitions can call one another in any order.
 */
#pragma once

#include <vector>

#include <QVariantList>
#include <QVariantMap>

#include "ui/account_view.h"
#include "ui/connection_view.h"
#include "ui/node_selector_view.h"
#include "ui/page_message.h"
#include "ui/plan_view.h"
#include "ui/settings_view.h"
#include "ui/shell_view.h"
#include "ui/traffic_view.h"
#include "ui/update_prompt.h"

// The page views as the plain maps and lists QML binds to; enumerations become their names.
namespace kuvo {

[[nodiscard]] QVariantMap toVariant(const PageMessage& message);
// A std::vector argument gives a list and a single struct gives a map.
[[nodiscard]] QVariantList toVariant(const std::vector<PageMessage>& messages);
[[nodiscard]] QVariantList toVariant(const std::vector<PolicyLink>& links);
[[nodiscard]] QVariantMap toVariant(const NodeSelectorView& view);
[[nodiscard]] QVariantMap toVariant(const NodeSelectorLook& look);
[[nodiscard]] QVariantMap toVariant(const ConnectionView& view);
[[nodiscard]] QVariantMap toVariant(const PlanView& view);
[[nodiscard]] QVariantMap toVariant(const AccountView& view);
[[nodiscard]] QVariantMap toVariant(const SettingsView& view);
[[nodiscard]] QVariantMap toVariant(const ShellView& view);
[[nodiscard]] QVariantMap toVariant(const TrafficView& view);
[[nodiscard]] QVariantMap toVariant(const UpdatePromptView& view);
// The result has to be used, since converting has no other effect.
[[nodiscard]] QVariantMap toVariant(const PasswordToggle& toggle);

}  // namespace kuvo
