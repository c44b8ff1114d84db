/*
 * Simulates in memory the native host, the account API, the timers and the core's probe, with
 * public fields that tests change between calls. A host call is recorded, waits its turn and any
 * hold, then takes a scripted reply or one from the simulated core. Service calls pass through one
 * shared step that counts, waits and throws queued faults before a result is built from the
 * current fields. Gate is the common means of holding either, and timers fire only by hand.
 */
#pragma once

#include <chrono>
#include <coroutine>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <qcoro/qcorotask.h>
#include <QMetaObject>
#include <QObject>

#include "channel/channel_value.h"
#include "channel/core_state_map.h"
#include "channel/method_reply.h"
#include "controller/account_service.h"
#include "controller/controller_probe.h"
#include "controller/host_channel.h"
#include "controller/next_turn.h"
#include "controller/timer_source.h"
#include "data/api_failure.h"
#include "data/models.h"
#include "support/lease_fixtures.h"

// Stand-ins for everything the controller talks to. Each answers on a later turn of the event
// loop, as the real host and network do, and can hold a call until the test lets it go.
namespace kuvo::test {

// Closed until opened; everyone waiting resumes on a later turn.
class Gate {
 public:
  [[nodiscard]] bool isOpen() const { return open_; }
  // Counts the coroutines suspended at this moment. Opening the gate empties the list, so the
  // count drops to 0 before they have resumed.
  [[nodiscard]] int waiting() const { return static_cast<int>(waiters_.size()); }

  void open() {
    // Set before anyone is resumed, so a later wait() passes straight through. Nothing closes a
    // gate again; a new hold needs a new gate.
    open_ = true;
    // The list is emptied as it is taken, so opening twice cannot resume a coroutine twice. The
    // queued call keeps open() from running the waiters' code inside its caller.
    for (const auto waiter : std::exchange(waiters_, {}))
      QMetaObject::invokeMethod(
          context_.get(), [waiter] { waiter.resume(); }, Qt::QueuedConnection);
  }

  [[nodiscard]] QCoro::Task<void> wait() {
    struct Awaiter {
      Gate* gate;
      // An open gate answers true and the coroutine goes on without suspending, so it never enters
      // the list.
      [[nodiscard]] bool await_ready() const noexcept { return gate->open_; }
      void await_suspend(std::coroutine_handle<> waiter) { gate->waiters_.push_back(waiter); }
      void await_resume() const noexcept {}
    };
    Awaiter awaiter{this};
    co_await awaiter;
  }

 private:
  bool open_ = false;
  std::vector<std::coroutine_handle<>> waiters_;
  // Receiver of the queued resumptions. Qt drops those still pending when it is destroyed, so a
  // gate must live until its waiters have resumed.
  std::unique_ptr<QObject> context_ = std::make_unique<QObject>();
};

// The host of run.kuvo/native (and, with only exitApp answered, of run.kuvo/window): a
// simulated core, a session store and a monotonic clock the test sets.
class FakeHost final : public HostChannel {
 public:
  struct Call {
    std::string method;
    channel::ChannelValue argument;
  };

  // bootstrap
  bool elevated = true;
  // Held as a channel value, not a string, so a test can also make bootstrap answer with a value
  // of another kind.
  channel::ChannelValue root = std::string("/opt/kuvo");
  channel::ChannelValue version = std::string("0.1.15+16");
  // the session store ("" is none)
  std::string saved;
  // monotonicMillis
  std::int64_t clock = 1'000;
  // the core
  channel::CoreStateMap core;
  // When false, stopCore still replies with success but the core runs on; obeysKill does the same
  // for killCore.
  bool obeysStop = true;
  bool obeysKill = true;
  std::string lastConfig;
  // Runs inside startCore, after the core is marked running and before the reply is built, so
  // changes it makes to core are part of that reply.
  std::function<void()> afterStart;

  std::vector<Call> calls;
  // One-off replies, used before the simulation's own.
  std::map<std::string, std::deque<channel::MethodReply>> scripted;

  // Covers the host's whole life and includes calls still held or answered with an error, because
  // a call is recorded before its first wait.
  [[nodiscard]] int count(const std::string& method) const {
    int total = 0;
    for (const Call& call : calls)
      total += call.method == method ? 1 : 0;
    return total;
  }

  // The next call of the method waits until release(); its reply is made then.
  std::shared_ptr<Gate> holdNext(const std::string& method) {
    auto gate = std::make_shared<Gate>();
    // Holds queue up by method: two of them for one method catch its next two calls, in that
    // order.
    holds_[method].push_back(gate);
    return gate;
  }

  void fail(const std::string& method, std::string code,
            std::optional<std::int64_t> details = std::nullopt) {
    // The error is sent in place of the simulation, so the core and the stored session stay as
    // they were.
    scripted[method].push_back(channel::MethodReply::error(code, "host message", details));
  }

  [[nodiscard]] QCoro::Task<channel::ChannelValue> invoke(
      std::string method, channel::ChannelValue argument = {}) override {
    // Recorded before the first suspension. A QCoro task starts running when it is called, so the
    // order of calls, and the places in line taken below, follow the order of sending.
    calls.push_back({method, argument});
    // Like the real host, calls are answered one at a time in the order sent: a held call
    // holds every later one too.
    std::shared_ptr<Gate> hold;
    if (auto held = holds_.find(method); held != holds_.end() && !held->second.empty()) {
      // The hold is taken now and not after the waits, so it belongs to this call even if another
      // call of the same method follows soon.
      hold = held->second.front();
      held->second.pop_front();
    }
    // Builds a chain: the call takes the previous call's gate to wait on and leaves its own for
    // the next. For calls A, B and C, B waits for A and C for B; A finds no gate and waits for
    // nobody.
    const std::shared_ptr<Gate> before = std::exchange(lastDone_, std::make_shared<Gate>());
    const std::shared_ptr<Gate> done = lastDone_;
    co_await NextTurn(context_.get());
    if (before) co_await before->wait();
    if (hold) co_await hold->wait();
    channel::MethodReply reply = channel::MethodReply::notImplemented();
    if (auto queued = scripted.find(method); queued != scripted.end() && !queued->second.empty()) {
      reply = queued->second.front();
      queued->second.pop_front();
    } else {
      reply = simulate(method, argument);
    }
    // Opened as soon as the reply is settled and before valueOrThrow, so an error reply cannot
    // leave the later calls waiting for good.
    done->open();
    co_await NextTurn(context_.get());
    co_return valueOrThrow(reply, method);
  }

 private:
  // Reads the public fields at the moment of the reply, so a test can still change them while a
  // call is held. A method it does not know gets notImplemented.
  channel::MethodReply simulate(const std::string& method, const channel::ChannelValue& argument) {
    using channel::ChannelMap;
    using channel::MethodReply;
    if (method == "bootstrap") {
      ChannelMap map;
      map.set("elevated", elevated);
      map.set("version", version);
      map.set("root", root);
      map.set("data", std::string("/data"));
      return MethodReply::success(std::move(map));
    }
    if (method == "monotonicMillis")
      return MethodReply::success(channel::ChannelValue::int64(clock));
    if (method == "loadSession") return MethodReply::success(saved);
    if (method == "saveSession") {
      const channel::ChannelMap* map = argument.asMap();
      const channel::ChannelValue* text = map ? map->find("session") : nullptr;
      // An argument without a session string stores the empty text, which counts as no session.
      saved = text && text->asString() ? *text->asString() : "";
      return MethodReply::success(true);
    }
    if (method == "clearSession") {
      saved.clear();
      return MethodReply::success(true);
    }
    if (method == "openWebsite") return MethodReply::success(true);
    if (method == "exitApp") return MethodReply::success(true);
    if (method == "startCore") {
      const channel::ChannelMap* map = argument.asMap();
      const channel::ChannelValue* config = map ? map->find("config") : nullptr;
      // A missing configuration is kept as empty text, so a test that parses lastConfig would
      // notice it.
      lastConfig = config && config->asString() ? *config->asString() : "";
      // Each start begins with a blank state, so an exit code, error or clean-up warning of an
      // earlier run does not carry over.
      core = {};
      core.running = true;
      if (afterStart) afterStart();
      return MethodReply::success(core.toChannelValue());
    }
    if (method == "coreState") return MethodReply::success(core.toChannelValue());
    if (method == "stopCore") {
      // A core that has already ended keeps its exit code, so a late stop does not turn a crash
      // code into 0.
      if (obeysStop && core.running) {
        core.running = false;
        core.exitCode = 0;
      }
      return MethodReply::success(true);
    }
    if (method == "killCore") {
      if (obeysKill && core.running) {
        core.running = false;
        // Differs from the 0 of an obeyed stop, so tests can tell the two endings apart.
        core.exitCode = 1;
      }
      return MethodReply::success(true);
    }
    return MethodReply::notImplemented();
  }

  std::map<std::string, std::deque<std::shared_ptr<Gate>>> holds_;
  // The gate of the latest call, null before the first. It is shared because the call that opens
  // it and the next one that waits on it may end in either order.
  std::shared_ptr<Gate> lastDone_;
  std::unique_ptr<QObject> context_ = std::make_unique<QObject>();
};

// The desktop API: one account, one entitlement and a fixed node list by default.
class FakeService final : public AccountService {
 public:
  // Controls one API method. Failures are used up one for each call, front first, while a gate
  // stays in force for later calls until it is opened or removed.
  struct Script {
    int calls = 0;
    std::deque<ApiFailure> failures;
    // Faults of another kind than ApiFailure, thrown before the queued failures.
    int otherFaults = 0;
    std::shared_ptr<Gate> gate;
  };

  std::string version;
  std::string token = "token-a";
  std::string userId = "user-1";
  std::string profileUserId = "user-1";
  // Kept apart from the signed-in and the profile user, so a test can make the grant name a
  // different account.
  std::string grantUserId = "user-1";
  std::string entitlementId = "ent-1";
  std::chrono::milliseconds entitlementLength = std::chrono::hours(1);
  std::vector<std::string> tags = {"hk-1", "jp-1"};
  // A line's server and port where it is not the unroutable default.
  std::map<std::string, std::pair<std::string, int>> servers;
  std::string lastEmail;
  std::string lastLogoutToken;

  Script loginScript, logoutScript, meScript, refreshScript, authorizationScript, downloadScript;

  // Built from the current fields on every call. Tests also use it to fill a host's store with a
  // session that matches this service.
  [[nodiscard]] AccountSession session() const {
    return AccountSession(token, userId, "a@example.com",
                          fixtures::shifted(fixtures::kServerTime, fixtures::kSessionLength));
  }

  void setVersion(std::string value) override { version = std::move(value); }

  [[nodiscard]] QCoro::Task<AccountSession> login(std::string email, std::string) override {
    // Noted before the step, so it is there even when the login is held or fails.
    lastEmail = email;
    co_await step(loginScript);
    co_return session();
  }
  [[nodiscard]] QCoro::Task<void> logout(std::string value) override {
    lastLogoutToken = value;
    co_await step(logoutScript);
  }
  [[nodiscard]] QCoro::Task<AccountProfile> me(std::string) override {
    co_await step(meScript);
    co_return AccountProfile(profileUserId, std::nullopt);
  }
  [[nodiscard]] QCoro::Task<AccountProfile> refreshService(std::string) override {
    co_await step(refreshScript);
    co_return AccountProfile(profileUserId, std::nullopt);
  }
  [[nodiscard]] QCoro::Task<TimedAuthorization> authorizationTimed(
      std::string, DesktopApi::MonotonicClock clock) override {
    // The clock is read on both sides of the step, like a real request's start and end. If a test
    // moves the clock while the gate holds the call, the two readings differ by that amount.
    const std::int64_t before = co_await clock();
    co_await step(authorizationScript);
    const std::int64_t after = co_await clock();
    // The expiry is counted from the fixed server time, not from today's date: the default of one
    // hour adds 3,600,000 ms, which is 3,600,000,000 microseconds.
    const UtcTime expires =
        fixtures::shifted(fixtures::kServerTime,
                          std::chrono::duration_cast<std::chrono::microseconds>(entitlementLength));
    AuthorizationGrant grant(grantUserId, entitlementId, expires, fixtures::kServerTime,
                             "https://subscription.invalid/s/example");
    co_return TimedAuthorization(std::move(grant),
                                 TrustedTime::fromResponse(before, after, fixtures::kServerTime));
  }
  [[nodiscard]] QCoro::Task<AuthorizedNodes> downloadNodes(AuthorizationGrant grant) override {
    co_await step(downloadScript);
    std::vector<ProxyNode> nodes;
    for (const std::string& tag : tags)
      nodes.emplace_back(tag, "vless", outbound(tag));
    // User, entitlement and times are copied from the grant passed in, so the list agrees with the
    // authorization it was fetched under, even one with unusual values.
    co_return AuthorizedNodes(grant.userId(), grant.entitlementId(), grant.expiresAt(),
                              grant.observedAt(), std::move(nodes));
  }

  [[nodiscard]] Json outbound(const std::string& tag) const {
    // A tag listed in servers gets that server and port; others share one default endpoint and
    // differ only in their tag.
    const auto server = servers.find(tag);
    const bool given = server != servers.end();
    return Json{{"type", "vless"},
                {"tag", tag},
                {"server", given ? server->second.first : "203.0.113.10"},
                {"server_port", given ? server->second.second : 443},
                {"uuid", "00000000-0000-4000-8000-000000000000"},
                {"tls", {{"enabled", true}, {"server_name", "edge.example.com"}}}};
  }

 private:
  // The order is count, wait, throw. With otherFaults at 1 and one queued failure, the first call
  // throws a runtime_error, the second the ApiFailure, and the third succeeds. Calls that fail are
  // counted too.
  QCoro::Task<void> step(Script& script) {
    ++script.calls;
    co_await NextTurn(context_.get());
    if (script.gate) co_await script.gate->wait();
    if (script.otherFaults > 0) {
      --script.otherFaults;
      throw std::runtime_error("unexpected fault");
    }
    if (script.failures.empty()) co_return;
    // Copied out before the pop, which destroys the queued element.
    const ApiFailure failure = script.failures.front();
    script.failures.pop_front();
    throw failure;
  }

  std::unique_ptr<QObject> context_ = std::make_unique<QObject>();
};

// Timers that fire only when the test says so.
class FakeTimers final : public TimerSource {
 public:
  struct Entry {
    std::chrono::milliseconds interval;
    std::function<void()> fire;
    bool periodic;
    bool alive = true;
  };

  [[nodiscard]] std::unique_ptr<Timer> startOneShot(std::chrono::milliseconds delay,
                                                    std::function<void()> fire) override {
    return add(delay, std::move(fire), false);
  }
  [[nodiscard]] std::unique_ptr<Timer> startPeriodic(std::chrono::milliseconds period,
                                                     std::function<void()> fire) override {
    return add(period, std::move(fire), true);
  }

  // Returns a list of its own that shares the entries, so callbacks can start or drop timers while
  // the caller walks through it.
  [[nodiscard]] std::vector<std::shared_ptr<Entry>> live(bool periodic) const {
    std::vector<std::shared_ptr<Entry>> found;
    for (const auto& entry : entries_) {
      if (entry->alive && entry->periodic == periodic) found.push_back(entry);
    }
    return found;
  }
  [[nodiscard]] const std::vector<std::shared_ptr<Entry>>& all() const { return entries_; }

  // Ticks every live periodic timer once; false when there is none.
  bool tick() {
    // The list is fixed before anything fires, so a periodic timer started by a callback first
    // fires on the next tick.
    const auto periodic = live(true);
    for (const auto& entry : periodic)
      entry->fire();
    return !periodic.empty();
  }
  // Fires the one live one-shot timer; false when there is none.
  bool fireOneShot() {
    const auto pending = live(false);
    if (pending.empty()) return false;
    // Marked dead before firing, as a one-shot is spent by then. A callback that starts a new
    // one-shot leaves only the new one live.
    pending.back()->alive = false;
    pending.back()->fire();
    return true;
  }

 private:
  class Handle final : public Timer {
   public:
    explicit Handle(std::shared_ptr<Entry> entry) : entry_(std::move(entry)) {}
    // Dropping the handle is how the owner cancels a timer. The entry stays in the list, so all()
    // still shows timers that were cancelled or have fired.
    ~Handle() override { entry_->alive = false; }

   private:
    std::shared_ptr<Entry> entry_;
  };

  std::unique_ptr<Timer> add(std::chrono::milliseconds interval, std::function<void()> fire,
                             bool periodic) {
    // The handle and the list share the entry, so the callback and its interval remain available
    // to tests after the handle is gone.
    auto entry = std::make_shared<Entry>(Entry{interval, std::move(fire), periodic});
    entries_.push_back(entry);
    return std::make_unique<Handle>(entry);
  }

  std::vector<std::shared_ptr<Entry>> entries_;
};

// The core's controller: ready or not, as the test says.
class FakeProbe final : public ControllerProbe {
 public:
  bool ready = true;
  int calls = 0;
  std::shared_ptr<Gate> gate;
  std::string lastSecret;
  std::string lastExpected;

  [[nodiscard]] QCoro::Task<bool> versionMatches(int, std::string secret,
                                                 std::string expected) override {
    ++calls;
    // Stored before the first wait, so a test can read what was asked while the probe is still
    // held. The port is not recorded.
    lastSecret = secret;
    lastExpected = expected;
    co_await NextTurn(context_.get());
    if (gate) co_await gate->wait();
    // Read after the gate, so a test can still decide the answer while the call is held.
    co_return ready;
  }

 private:
  std::unique_ptr<QObject> context_ = std::make_unique<QObject>();
};

}  // namespace kuvo::test
