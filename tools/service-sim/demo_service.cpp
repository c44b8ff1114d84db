/*
 * Simulates the account service, its subscription links and its update manifests in memory, for
 * one demo account. A request enters through handle, which picks a desktop API endpoint, a
 * subscription, a manifest or a plain page by path. The API answers from the same plan, usage and
 * session fields that the setters change, so a changed state shows in the next reply. Replies take
 * the plan state from planState, which first applies expiry and used-up traffic, and the time from
 * now, which adds an adjustable offset to the system clock.
 */
#include "demo_service.h"

#include <array>
#include <initializer_list>
#include <utility>

#include <QCryptographicHash>
#include <QList>
#include <QRandomGenerator>

#include <nlohmann/json.hpp>

#include "demo_nodes.h"
#include "gzip.h"

namespace kuvo::sim {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::chrono::hours kSessionLifetime{24 * 30};
constexpr std::chrono::hours kEntitlementLeft{24 * 23};
constexpr std::chrono::minutes kUsageAge{7};
constexpr std::int64_t kMiB = 1024 * 1024;
constexpr std::int64_t kGiB = 1024 * kMiB;
constexpr std::int64_t kQuotaBytes = 200 * kGiB;
// Starts at 36.5 GiB of the 200 GiB quota.
constexpr std::int64_t kInitialUsedBytes = 36 * kGiB + 512 * kMiB;
// Each synchronisation finds some fresh traffic, so a refresh visibly moves the numbers.
constexpr std::int64_t kRefreshGrowthBytes = 48 * kMiB;
constexpr std::int64_t kGrowthBytesPerSecond = 40 * 1024;
constexpr int kTokenBytes = 32;
constexpr int kSubscriptionTokenBytes = 24;
constexpr qint64 kWindowsInstallerBytes = 48'213'504;
constexpr qint64 kLinuxArchiveBytes = 41'873'920;
constexpr const char* kPlanName = "标准版 · 季付";
constexpr const char* kUserId = "usr_5f2c81d04a";
constexpr const char* kEntitlementId = "ent_2025q3_7f3a91";
constexpr const char* kManifestVersion = "0.1.16+17";
constexpr const char* kReleasedAt = "2025-06-12T08:30:00Z";

// Draws four bytes at a time from the system's secure generator and cuts to the wanted length. The
// URL-safe alphabet has no slash, so a token stays one path segment: 24 bytes give 32 characters,
// and 32 bytes give 43.
QByteArray randomToken(int bytes) {
  QByteArray raw;
  while (raw.size() < bytes) {
    const quint32 word = QRandomGenerator::system()->generate();
    raw.append(reinterpret_cast<const char*>(&word), sizeof word);
  }
  raw.truncate(bytes);
  return raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

// Microseconds and a numeric zone: a form the client must read as well as a bare "Z".
std::string isoTime(const QDateTime& time) {
  // Converts to UTC first because the suffix is fixed. The three millisecond digits are padded to
  // six, as in 2025-06-12T08:30:00.250000+00:00.
  return time.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")).toStdString() +
         "000+00:00";
}

std::string text(const QString& value) {
  return value.toStdString();
}

// Whether a list header (Accept, Accept-Encoding) admits one of the names, tried from the most
// specific; an explicit q=0 refuses.
bool admits(const QByteArray& header, std::initializer_list<QByteArrayView> names) {
  // The first name found in the header decides, even against a later wildcard: "gzip;q=0, *"
  // refuses for the names gzip and *. Names must be given in lower case, since the header's
  // elements are lowered before comparing. An empty header matches none of the names.
  const QList<QByteArray> elements = header.split(',');
  for (const QByteArrayView name : names) {
    for (const QByteArray& element : elements) {
      const QList<QByteArray> parts = element.split(';');
      if (parts[0].trimmed().toLower() != name) continue;
      for (qsizetype i = 1; i < parts.size(); ++i) {
        const QByteArray parameter = parts[i].trimmed().toLower();
        if (parameter.startsWith("q=")) return parameter.mid(2).toDouble() > 0;
      }
      return true;
    }
  }
  return false;
}

// A missing charset is accepted, and so is a quoted or upper-case one such as charset="UTF-8"; any
// other charset is refused.
bool isJsonContent(const QByteArray& contentType) {
  const QList<QByteArray> parts = contentType.split(';');
  if (parts[0].trimmed().toLower() != "application/json") return false;
  for (qsizetype i = 1; i < parts.size(); ++i) {
    const QByteArray parameter = parts[i].trimmed().toLower();
    if (parameter.startsWith("charset=") && parameter.mid(8).replace('"', "") != "utf-8") {
      return false;
    }
  }
  return true;
}

const char* statusText(PlanState state) {
  switch (state) {
    case PlanState::active:
      return "active";
    case PlanState::pending:
      return "pending";
    case PlanState::expired:
      return "expired";
    case PlanState::revoked:
      return "revoked";
    case PlanState::exhausted:
      return "exhausted";
    case PlanState::none:
      return "";
  }
  return "";
}

HttpResponse methodNotAllowed(const QByteArray& allowed) {
  HttpResponse response =
      HttpResponse::error(405, "method_not_allowed", "Method not allowed for this resource.");
  response.setHeader("Allow", allowed);
  return response;
}

HttpResponse notFound() {
  return HttpResponse::error(404, "not_found", "Not found.");
}

HttpResponse page(const QByteArray& title) {
  HttpResponse response;
  response.headers.emplace_back("Content-Type", "text/html; charset=utf-8");
  response.body = "<!doctype html><meta charset=\"utf-8\"><title>kuvo</title><h1>" + title +
                  "</h1><p>本地演示服务</p>\n";
  return response;
}

}  // namespace

// The state none is matched by its own word and kept out of the list, because its status text is
// empty and would otherwise accept an empty input.
std::optional<PlanState> planStateFromText(const QByteArray& text) {
  static constexpr std::array kStates = {PlanState::active, PlanState::pending, PlanState::expired,
                                         PlanState::revoked, PlanState::exhausted};
  for (const PlanState state : kStates) {
    if (text == statusText(state)) return state;
  }
  if (text == "none") return PlanState::none;
  return std::nullopt;
}

DemoService::DemoService(QString email, QString password)
    : email_(std::move(email)),
      password_(std::move(password)),
      userId_(QString::fromUtf8(kUserId)),
      initialSubscriptionToken_(randomToken(kSubscriptionTokenBytes)) {
  reset();
}

// Clears the clock offset first, because now() depends on it and the plan dates are set from that
// moment. The subscription token goes back to the one made at construction, so an address handed
// out before a rotation works again.
void DemoService::reset() {
  clockOffset_ = {};
  const QDateTime startedAt = now();
  sessions_.clear();
  subscriptionToken_ = initialSubscriptionToken_;
  planState_ = PlanState::active;
  entitlementId_ = QString::fromUtf8(kEntitlementId);
  entitlementExpiresAt_ = startedAt.addDuration(kEntitlementLeft);
  quotaBytes_ = kQuotaBytes;
  usedBytes_ = kInitialUsedBytes;
  usageObservedAt_ = startedAt.addDuration(-kUsageAge);
  manifestEnabled_ = true;
  manifestVersion_ = QString::fromUtf8(kManifestVersion);
}

QDateTime DemoService::now() const {
  return QDateTime::currentDateTimeUtc().addMSecs(clockOffset_.count());
}

// Backdates the sessions instead of erasing them; session() drops each one when it is next
// presented. The count covers every entry still held, including those that had expired earlier.
int DemoService::expireSessions() {
  const QDateTime expired = now().addSecs(-1);
  for (auto& [token, session] : sessions_) {
    session.expiresAt = expired;
  }
  return static_cast<int>(sessions_.size());
}

// Moves the dates and usage along with the state, so that planState() does not override the new
// state on its next call. Making a used-up plan active, for example, has to clear its usage, or it
// would turn exhausted again at once.
void DemoService::setPlanState(PlanState state) {
  planState_ = state;
  switch (state) {
    case PlanState::active:
      // A renewed plan: a term ahead and a fresh allowance.
      if (entitlementExpiresAt_ <= now()) {
        entitlementExpiresAt_ = now().addDuration(kEntitlementLeft);
      }
      if (usedBytes_ >= quotaBytes_) usedBytes_ = 0;
      return;
    case PlanState::expired:
      // A date already in the past is kept; only a future one moves to a minute ago.
      if (entitlementExpiresAt_ > now()) entitlementExpiresAt_ = now().addSecs(-60);
      return;
    case PlanState::exhausted:
      usedBytes_ = quotaBytes_;
      return;
    case PlanState::pending:
    case PlanState::revoked:
    case PlanState::none:
      return;
  }
}

// Leaves the plan state alone: reaching the quota turns an active plan exhausted on the next
// planState() call, but lowering the usage later does not make it active again.
void DemoService::setUsage(std::int64_t usedBytes, std::optional<std::int64_t> quotaBytes) {
  usedBytes_ = usedBytes;
  if (quotaBytes) quotaBytes_ = *quotaBytes;
  usageObservedAt_ = now();
}

// The previous address stops working at once, as subscription() accepts only the current token.
void DemoService::rotateSubscriptionToken() {
  subscriptionToken_ = randomToken(kSubscriptionTokenBytes);
}

// Records the change as well as reporting it, so expired and exhausted persist until setPlanState
// or reset. Expiry is tested first: a plan that is both past its date and used up reads as
// expired.
PlanState DemoService::planState() {
  if (planState_ == PlanState::active && now() >= entitlementExpiresAt_) {
    planState_ = PlanState::expired;
  }
  if (planState_ == PlanState::active && usedBytes_ >= quotaBytes_) {
    planState_ = PlanState::exhausted;
  }
  return planState_;
}

// Hides the token but keeps the format, so /sub/abc/clash still ends in /clash. The search starts
// at 5 to skip the slashes of the prefix itself.
QByteArray DemoService::redacted(const QByteArray& path) const {
  if (!path.startsWith("/sub/")) return path;
  const qsizetype end = path.indexOf('/', 5);
  return "/sub/<token>" + (end < 0 ? QByteArray() : path.mid(end));
}

// Matches the path before the method, so an unknown path gives 404 whatever the method, and a
// known one with the wrong method gives 405 with an Allow header.
HttpResponse DemoService::handle(const HttpRequest& request) {
  const QByteArray& path = request.path;
  if (path.startsWith("/v1/desktop/")) return api(request);
  if (path.startsWith("/sub/")) {
    if (request.method != "GET") return methodNotAllowed("GET");
    return subscription(request);
  }
  const bool windows = path == "/updates/windows/stable.json";
  if (windows || path == "/updates/linux/stable.json") {
    if (request.method != "GET") return methodNotAllowed("GET");
    return manifest(request, windows);
  }
  static const std::array<QByteArrayView, 8> kPages = {
      "/",        "/dashboard", "/download", "/dashboard/service", "/dashboard/billing",
      "/privacy", "/terms",     "/refund"};
  for (const QByteArrayView known : kPages) {
    if (path != known) continue;
    if (request.method != "GET") return methodNotAllowed("GET");
    return page(path);
  }
  return notFound();
}

// Checks run in a fixed order: route, method, Accept, session, then body. A caller without a
// session therefore gets 401 even when the body is also bad.
HttpResponse DemoService::api(const HttpRequest& request) {
  struct Route {
    QByteArrayView path;
    QByteArrayView method;
    bool needsSession;
  };
  static constexpr std::array<Route, 5> kRoutes = {{
      {"auth/login", "POST", false},
      {"auth/logout", "POST", true},
      {"me", "GET", true},
      {"me/service/refresh", "POST", true},
      {"me/subscription", "GET", true},
  }};
  const QByteArray endpoint = request.path.mid(QByteArrayView("/v1/desktop/").size());
  const Route* route = nullptr;
  for (const Route& candidate : kRoutes) {
    if (candidate.path == endpoint) route = &candidate;
  }
  if (route == nullptr) return notFound();
  if (request.method != route->method) return methodNotAllowed(route->method.toByteArray());

  // A request without an Accept header takes any type, so only a header that is present can cause
  // a 406.
  const QByteArray accept = request.header("accept");
  if (!accept.isEmpty() && !admits(accept, {"application/json", "application/*", "*/*"})) {
    return HttpResponse::error(406, "not_acceptable", "This API answers in application/json.");
  }

  // Points into sessions_, so it must not be used once its entry is erased; the logout branch
  // below does not touch it.
  const Session* current = nullptr;
  if (route->needsSession) {
    current = session(request);
    if (current == nullptr) {
      return HttpResponse::error(401, "login_required", "Sign in to continue.");
    }
  }

  if (route->method == "POST") {
    // Applies to logout and refresh too, which have to send an object, if only an empty one.
    if (request.body.isEmpty()) {
      return HttpResponse::error(400, "invalid_request", "The request body must be a JSON object.");
    }
    if (!isJsonContent(request.header("content-type"))) {
      return HttpResponse::error(415, "unsupported_media_type",
                                 "The request body must be application/json; charset=utf-8.");
    }
    // With exceptions off, bad JSON comes back as a discarded value and becomes a 400 reply. login
    // relies on this check when it parses the same body again with exceptions on.
    const Json body = Json::parse(request.body.begin(), request.body.end(), nullptr, false);
    if (body.is_discarded() || !body.is_object()) {
      return HttpResponse::error(400, "invalid_request", "The request body must be a JSON object.");
    }
  }

  if (endpoint == "auth/login") return login(request);
  if (endpoint == "auth/logout") {
    sessions_.erase(request.header("authorization").mid(7));
    return HttpResponse::json(200, {{"logged_out", true}});
  }
  if (endpoint == "me") return profile(*current);
  if (endpoint == "me/service/refresh") {
    // Refresh first, so the profile in this reply already carries the new numbers.
    refreshUsage();
    return profile(*current);
  }
  // Only me/subscription is left here; a new route needs its own branch above.
  return authorization();
}

const DemoService::Session* DemoService::session(const HttpRequest& request) {
  const QByteArray authorization = request.header("authorization");
  // The scheme is compared without regard to case, the token exactly. The 7 is the length of
  // "bearer " with its space, and logout cuts the header at the same place to find the same key.
  if (!authorization.left(7).toLower().startsWith("bearer ")) return nullptr;
  const auto found = sessions_.find(authorization.mid(7));
  if (found == sessions_.end()) return nullptr;
  if (now() >= found->second.expiresAt) {
    sessions_.erase(found);
    return nullptr;
  }
  return &found->second;
}

HttpResponse DemoService::login(const HttpRequest& request) {
  const Json body = Json::parse(request.body.begin(), request.body.end());
  const auto email = body.find("email");
  const auto password = body.find("password");
  if (email == body.end() || password == body.end() || !email->is_string() ||
      !password->is_string()) {
    return HttpResponse::error(400, "invalid_request", "email and password are required text.");
  }
  const QString givenEmail = QString::fromStdString(email->get<std::string>());
  const QString givenPassword = QString::fromStdString(password->get<std::string>());
  // The address is compared without regard to case, the password exactly, and either mismatch gets
  // the same answer.
  if (givenEmail.compare(email_, Qt::CaseInsensitive) != 0 || givenPassword != password_) {
    return HttpResponse::error(401, "invalid_credentials", "Wrong e-mail or password.");
  }
  const QByteArray token = randomToken(kTokenBytes);
  const QDateTime expiresAt = now().addDuration(kSessionLifetime);
  // Adds a session beside the existing ones, so an earlier login stays valid.
  sessions_[token] = Session{expiresAt};
  return HttpResponse::json(200, {
                                     {"user", {{"id", text(userId_)}, {"email", text(email_)}}},
                                     {"session_token", token.toStdString()},
                                     {"session_expires_at", isoTime(expiresAt)},
                                 });
}

HttpResponse DemoService::profile(const Session& current) {
  // Without a plan, current stays null while the user and session are still reported.
  Json service = {{"current", nullptr}};
  const PlanState state = planState();
  if (state != PlanState::none) {
    service["current"] = {
        {"entitlement_id", text(entitlementId_)},
        {"plan_name", kPlanName},
        {"status", statusText(state)},
        {"expires_at", isoTime(entitlementExpiresAt_)},
        {"quota_bytes", quotaBytes_},
        {"usage", {{"used_bytes", usedBytes_}, {"observed_at", isoTime(usageObservedAt_)}}},
    };
  }
  return HttpResponse::json(200, {
                                     {"user", {{"id", text(userId_)}, {"email", text(email_)}}},
                                     {"service", service},
                                     {"session_expires_at", isoTime(current.expiresAt)},
                                 });
}

void DemoService::refreshUsage() {
  const QDateTime observedAt = now();
  // Only an active plan gains traffic; in any other state just the observation time moves.
  if (planState() == PlanState::active) {
    // Clamped at 0 in case the last observation lies after the present time. A minute since then
    // adds 60 x 40 KiB = 2400 KiB on top of the fixed 48 MiB. Capping at the quota makes the next
    // planState() call report exhausted.
    const std::int64_t seconds = std::max<std::int64_t>(0, usageObservedAt_.secsTo(observedAt));
    usedBytes_ =
        std::min(quotaBytes_, usedBytes_ + seconds * kGrowthBytesPerSecond + kRefreshGrowthBytes);
  }
  usageObservedAt_ = observedAt;
}

HttpResponse DemoService::authorization() {
  switch (planState()) {
    case PlanState::active:
      break;
    case PlanState::pending:
    case PlanState::none:
      return HttpResponse::error(403, "service_not_ready", "The account has no usable plan.");
    case PlanState::expired:
      return HttpResponse::error(403, "entitlement_expired", "The plan period has ended.");
    case PlanState::revoked:
      return HttpResponse::error(403, "entitlement_revoked", "The plan was revoked.");
    case PlanState::exhausted:
      return HttpResponse::error(403, "quota_exhausted", "The period's traffic is used up.");
  }
  // Has the form that subscription() takes apart again: the token, then the format.
  const QByteArray address = "https://" + authority_ + "/sub/" + subscriptionToken_ + "/clash";
  return HttpResponse::json(200, {
                                     {"expires_at", isoTime(entitlementExpiresAt_)},
                                     {"user_id", text(userId_)},
                                     {"entitlement_id", text(entitlementId_)},
                                     {"observed_at", isoTime(now())},
                                     {"subscription_url", address.toStdString()},
                                 });
}

HttpResponse DemoService::subscription(const HttpRequest& request) {
  // Drops "/sub/" and one trailing slash, then splits at the first slash left: /sub/abc/clash/
  // gives token abc and format clash, and /sub/abc gives an empty format, answered like v2ray.
  QByteArray rest = request.path.mid(5);
  if (rest.endsWith('/')) rest.chop(1);
  const qsizetype slash = rest.indexOf('/');
  const QByteArray token = slash < 0 ? rest : rest.left(slash);
  const QByteArray format = slash < 0 ? QByteArray() : rest.mid(slash + 1);
  // Tested before the plan state, so a wrong token gives 404 whether or not the plan is active.
  if (token.isEmpty() || token != subscriptionToken_) return notFound();
  if (planState() != PlanState::active) {
    return HttpResponse::error(403, "subscription_inactive", "This subscription is not active.");
  }

  HttpResponse response;
  if (format == "sing-box") {
    response = HttpResponse::json(200, {{"outbounds", demoOutbounds()}});
  } else if (format == "clash" || format == "clash-meta") {
    response.headers.emplace_back("Content-Type", "text/yaml; charset=utf-8");
    response.body =
        "mixed-port: 7890\nmode: rule\nproxies:\n  - name: \"东京 01\"\n"
        "    type: vless\n    server: 203.0.113.10\n    port: 443\n";
  } else if (format.isEmpty() || format == "v2ray") {
    response.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
    response.body =
        QByteArray("trojan://demo-trojan-8c1d7e42@hk2.example.net:443?type=ws#HK\n").toBase64();
  } else {
    return notFound();
  }
  // Reports all usage as download and the expiry in Unix seconds. Right after a reset this reads
  // download=39191576576 and total=214748364800.
  response.headers.emplace_back("Subscription-Userinfo",
                                "upload=0; download=" + QByteArray::number(usedBytes_) +
                                    "; total=" + QByteArray::number(quotaBytes_) + "; expire=" +
                                    QByteArray::number(entitlementExpiresAt_.toSecsSinceEpoch()));
  response.headers.emplace_back("Profile-Update-Interval", "12");
  return response;
}

HttpResponse DemoService::manifest(const HttpRequest& request, bool windows) const {
  const QByteArray platform = windows ? "windows-x64" : "linux-x64";
  Json body = {{"schemaVersion", 1},
               {"product", "kuvo-zeph"},
               {"platform", platform.toStdString()},
               {"channel", "stable"},
               {"enabled", manifestEnabled_}};
  // A disabled manifest carries only the identifying fields and enabled, with no version or
  // download.
  if (manifestEnabled_) {
    const QByteArray version = manifestVersion_.toUtf8();
    // Hashes the product, version and platform text, not a file, so the value is the same on every
    // request and changes with the version. Its first 12 digits also form a folder in the download
    // address.
    const QByteArray sha256 = QCryptographicHash::hash("kuvo-zeph " + version + " " + platform,
                                                       QCryptographicHash::Sha256)
                                  .toHex();
    const QByteArray file = windows ? "-windows-x64-setup.exe" : "-linux-x64.tar.gz";
    const QByteArray downloadUrl = "https://" + authority_ + "/downloads/" +
                                   (windows ? "windows" : "linux") + "/zeph/" + version + "/" +
                                   sha256.left(12) + "/kuvo-" + version + file;
    body["version"] = version.toStdString();
    body["sha256"] = sha256.toStdString();
    body["size"] = windows ? kWindowsInstallerBytes : kLinuxArchiveBytes;
    body["notes"] =
        "改进了连接稳定性：断线后更快恢复。\n修复了套餐页偶尔不刷新用量的问题。\n"
        "更新了内置的分流规则。";
    body["downloadUrl"] = downloadUrl.toStdString();
    body["releasedAt"] = kReleasedAt;
  }
  HttpResponse response = HttpResponse::json(200, body);
  response.headers.emplace_back("Cache-Control", "public, max-age=300");
  response.headers.emplace_back("Vary", "Accept-Encoding");
  // A request without Accept-Encoding gets the plain body. Compression and the Content-Encoding
  // header have to go together, or the client would read gzip bytes as JSON.
  if (admits(request.header("accept-encoding"), {"gzip", "*"})) {
    response.body = gzipCompress(response.body);
    response.headers.emplace_back("Content-Encoding", "gzip");
  }
  return response;
}

}  // namespace kuvo::sim
