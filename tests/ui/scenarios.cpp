/*
 * Builds fixed controller states that are looked up by name, so that the interface can be shown in
 * a given situation without a controller or a service. Two base states, signed out and signed in,
 * hold the common values, and a scenario changes only the fields that set it apart. Times are
 * constants with a +08:00 offset, which keeps the states the same from run to run.
 */
#include "scenarios.h"

#include <stdexcept>
#include <string>

#include "data/utc_time.h"

namespace kuvo::test {
namespace {

UtcTime at(std::string_view iso) {
  // Text that does not parse becomes the epoch and raises no error.
  return UtcTime::parseIso8601(iso).value_or(UtcTime::fromMicros(0));
}

ControllerSnapshot signedOut() {
  ControllerSnapshot s;
  s.initialized = true;
  s.elevated = true;
  s.version = "0.1.15";
  s.updates.lastCheckedAt = at("2025-03-07T09:05:00+08:00");
  return s;
}

ControllerSnapshot signedIn() {
  // Starts from the signed-out state, so a change to its version or check time shows up in the
  // signed-in scenarios too.
  ControllerSnapshot s = signedOut();
  s.session = AccountSession("fake-session-token", "u-1001", "user@example.test",
                             at("2025-04-01T20:30:00+08:00"));
  // The two byte figures are exactly 35 GiB and 100 GiB (35 × 1,073,741,824 = 37,580,963,840), a
  // ratio of 35 percent.
  s.profile = AccountProfile(
      "u-1001", ServiceInfo("专线加速 · 季度套餐", "active", at("2025-06-30T23:59:00+08:00"),
                            std::int64_t{37'580'963'840}, std::int64_t{107'374'182'400},
                            at("2025-03-07T09:00:00+08:00")));
  s.nodeTags = {"香港 01 · 高速", "日本 东京 02", "新加坡 03", "美国 洛杉矶 04"};
  // Spelled exactly like the first entry of nodeTags, since lines are told apart by their tag
  // alone.
  s.preferredTag = "香港 01 · 高速";
  s.accountSyncedAt = at("2025-03-07T09:01:00+08:00");
  s.authorizationCheckedAt = at("2025-03-07T09:02:00+08:00");
  s.nodesDownloadedAt = at("2025-03-07T09:02:30+08:00");
  s.canConnect = true;
  return s;
}

}  // namespace

// The scenarios without a session return first; the names tested after them start from the
// signed-in state. An unknown name throws, so a misspelt scenario cannot pass for a real one.
ControllerSnapshot scenarioSnapshot(std::string_view name) {
  if (name == "signedOut") return signedOut();
  if (name == "signingIn") {
    ControllerSnapshot s = signedOut();
    s.accountBusy = true;
    return s;
  }
  if (name == "startingUp") {
    ControllerSnapshot s = signedOut();
    s.initialized = false;
    s.elevated = false;
    s.version = "未知";
    // Removes the check time that the base state sets.
    s.updates.lastCheckedAt.reset();
    return s;
  }
  if (name == "cleanupFailed" || name == "cleanupRetrying") {
    ControllerSnapshot s = signedOut();
    s.sessionCleanupMessage =
        "本机保存的登录凭据尚未删除，重新启动仍可能恢复旧会话。请重试清理；清理成功前不要将设备交给"
        "他人。";
    // Both names carry the same message and differ only in this flag.
    s.sessionCleanupRunning = name == "cleanupRetrying";
    return s;
  }
  ControllerSnapshot s = signedIn();
  if (name == "signedIn" || name == "planUsage") return s;
  if (name == "manyLines") {
    s.nodeTags = {"香港 01 · 高速", "日本 东京 02", "新加坡 03",        "美国 洛杉矶 04",
                  "台湾 台北 05",   "韩国 首尔 06", "德国 法兰克福 07", "英国 伦敦 08"};
    s.preferredTag = "韩国 首尔 06";
    return s;
  }
  if (name == "resynced") {
    // Thirty minutes after the base state's 09:01, with all other fields unchanged.
    s.accountSyncedAt = at("2025-03-07T09:31:00+08:00");
    return s;
  }
  if (name == "longTexts") {
    // Every text the user or the service chooses, far longer than its place on the cards.
    const std::string line =
        "香港 01 · 高速 · IPLC 专线 · 多路负载均衡 · 原生 IP · 流媒体解锁 · 游戏加速";
    s.session = AccountSession(
        "fake-session-token", "u-1001-4f6c2a9e-7b1d-4c3e-9a8f-2d5e6b7c8d9e-0a1b2c3d4e5f",
        "mailbox.of.a.customer.with.a.rather.long.name-2025@accounts.subsidiary.example.tst",
        at("2025-04-01T20:30:00+08:00"));
    s.profile = AccountProfile(
        "u-1001",
        ServiceInfo("专线加速 · 年度家庭共享旗舰套餐（含多设备同时在线、优先客服与专属线路）",
                    "suspended_pending_manual_review_by_the_billing_department",
                    at("2025-06-30T23:59:00+08:00"), std::int64_t{37'580'963'840},
                    std::int64_t{107'374'182'400}, at("2025-03-07T09:00:00+08:00")));
    s.nodeTags = {line, "日本 东京 02"};
    s.preferredTag = line;
    // Connected as well, so that the long tag also fills connectedTag and not just the list and
    // the preference.
    s.phase = CorePhase::connected;
    s.connectedTag = line;
    s.connectedAt = at("2025-03-07T09:03:00+08:00");
    s.canConnect = false;
    return s;
  }
  if (name == "connecting") {
    s.phase = CorePhase::connecting;
    s.canConnect = false;
    return s;
  }
  if (name == "connected") {
    s.phase = CorePhase::connected;
    // Copied from the preference, so the connected line is also the chosen one.
    s.connectedTag = s.preferredTag;
    s.connectedAt = at("2025-03-07T09:03:00+08:00");
    s.canConnect = false;
    return s;
  }
  if (name == "disconnecting") {
    s.phase = CorePhase::disconnecting;
    s.canConnect = false;
    return s;
  }
  if (name == "failed") {
    // canConnect stays true from the base state, so a new attempt is open; "stopUnconfirmed"
    // shares this phase but turns it off.
    s.phase = CorePhase::failed;
    s.errorMessage =
        "专线内核启动失败（core_start_failed）。请求：startCore，阶段：启动，耗时 1.2 秒。";
    return s;
  }
  if (name == "stopUnconfirmed") {
    s.phase = CorePhase::failed;
    s.stopUnconfirmed = true;
    s.canConnect = false;
    s.errorMessage = "无法确认专线内核已停止，请重试断开。";
    s.cleanupWarning = "临时配置清理失败，将在下次启动时重试。";
    return s;
  }
  if (name == "refreshingNodes") {
    s.nodesLoading = true;
    return s;
  }
  if (name == "updateAvailable") {
    // Sets the available version but leaves pendingPrompt as the base state has it.
    s.updates.availableVersion = "0.2.0";
    s.updates.statusMessage = "发现新版本 v0.2.0。";
    return s;
  }
  if (name == "updateChecking") {
    s.updates.checking = true;
    return s;
  }
  if (name == "exiting") {
    s.exiting = true;
    s.updates.availableVersion = "0.2.0";
    return s;
  }
  if (name == "syncingAccount") {
    // The same flag as in "signingIn", here with a session and a profile present.
    s.accountBusy = true;
    return s;
  }
  throw std::invalid_argument("unknown scenario");
}

std::vector<std::string_view> scenarioNames() {
  // The views refer to string literals and stay valid after the vector is gone.
  return {"signedOut",      "signingIn",       "startingUp", "cleanupFailed",  "cleanupRetrying",
          "signedIn",       "connecting",      "connected",  "failed",         "stopUnconfirmed",
          "disconnecting",  "refreshingNodes", "planUsage",  "syncingAccount", "updateAvailable",
          "updateChecking", "exiting",         "resynced",   "longTexts"};
}

ClientUpdate fakeRelease(std::string version) {
  // Taken by value and moved on, so a caller's own string is left unchanged unless it is moved in.
  return ClientUpdate(std::move(version), "- 连接更稳定\n- 修复托盘菜单在高分屏下的显示问题",
                      at("2025-03-06T10:00:00+08:00"));
}

}  // namespace kuvo::test
