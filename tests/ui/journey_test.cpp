#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <utility>

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSslCertificate>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "controller/app_controller.h"
#include "data/client_update.h"
#include "entry/ui_module.h"
#include "inprocess/in_process_host.h"
#include "kuvo/settings.h"
#include "service_sim.h"
#include "support/local_client.h"
#include "support/run_task.h"

// The client as a user meets it: the real window, driven by mouse and keyboard, over the real
// native bridge, the fake core and the local service.
namespace kuvo {
namespace {

using namespace std::chrono_literals;

// Long enough for a request to the local service or a core start, short enough to fail fast.
constexpr std::chrono::milliseconds kStepLimit = 5s;
constexpr int kStepMs = static_cast<int>(kStepLimit.count());

constexpr std::int64_t kGiB = std::int64_t{1} << 30;
constexpr std::int64_t kQuotaBytes = 200 * kGiB;
constexpr std::int64_t kUsedBytes = 50 * kGiB;

// The first item of that name that is drawn: hidden forms and pages being replaced are skipped
// together with everything inside them.
QQuickItem* findShown(QQuickItem* root, const QString& name) {
  for (QQuickItem* child : root->childItems()) {
    if (!child->isVisible()) continue;
    if (child->objectName() == name) return child;
    if (QQuickItem* found = findShown(child, name)) return found;
  }
  return nullptr;
}

// Neither the item nor anything around it is fading in or out.
bool settled(const QQuickItem* item) {
  for (; item != nullptr; item = item->parentItem()) {
    if (item->opacity() < 1.0) return false;
  }
  return true;
}

QString textOf(const QQuickItem* item) {
  return item != nullptr ? item->property("text").toString() : QStringLiteral("<not shown>");
}

class UiJourneyTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(data_.isValid());
    ASSERT_TRUE(sim_.listen()) << sim_.errorString().toStdString();
    sim_.setUsage(kUsedBytes, kQuotaBytes);

    host_ = std::make_unique<InProcessHost>(
        test::hostOptions(std::filesystem::path(data_.path().toStdString())));

    AppController::Collaborators parts;
    parts.api =
        std::make_unique<DesktopApiService>(test::endpointsOf(sim_.authority(), sim_.caFile()));
    parts.updates = releaseChecks();
    parts.timing = test::kQuickTiming;

    engine_ = std::make_unique<QQmlApplicationEngine>();
    module_ = UiModule::start(*engine_,
                              UiModule::Host{.native = host_->native(),
                                             .window = host_->window(),
                                             .root = std::filesystem::path(KUVO_BUILD_DIR)},
                              std::move(parts));
    ASSERT_NE(module_, nullptr) << "the window could not be made";
    window_ = &module_->window();
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_));
  }

  // Whatever the journey left behind, the core is stopped before the window and the host go.
  void TearDown() override {
    if (module_) test::runTask(module_->controller().disconnect());
    settle();
    engine_.reset();
    module_.reset();
    if (host_) {
      const std::filesystem::path folder = runtimeFolder();
      host_.reset();
      EXPECT_TRUE(test::coreProcesses(folder).empty()) << "a core outlived the host";
    }
  }

  // Release checks that stay quiet for the whole journey; journeys about them set their own.
  [[nodiscard]] virtual std::unique_ptr<ClientUpdateController> releaseChecks() {
    return test::quietUpdates();
  }

  [[nodiscard]] AppController& controller() { return module_->controller(); }

  [[nodiscard]] std::filesystem::path runtimeFolder() const {
    return host_->supervisor().dataDir();
  }

  // Whether the host's session store answers a saved login; nullopt when the answer is not
  // text. The text itself is never shown: it holds the session token.
  [[nodiscard]] std::optional<bool> sessionSaved() {
    const channel::ChannelValue saved = test::runTask(host_->native().invoke("loadSession"));
    if (saved.asString() == nullptr) return std::nullopt;
    return !saved.asString()->empty();
  }

  [[nodiscard]] QQuickItem* shown(const QString& name) {
    return findShown(window_->contentItem(), name);
  }

  // The item once it is drawn, enabled and not fading; null after the limit.
  [[nodiscard]] QQuickItem* await(const QString& name) {
    QQuickItem* item = nullptr;
    const bool ready = QTest::qWaitFor(
        [&] {
          item = shown(name);
          return item != nullptr && item->isEnabled() && settled(item);
        },
        kStepMs);
    return ready ? item : nullptr;
  }

  [[nodiscard]] bool awaitText(const QString& name, const QString& text) {
    return QTest::qWaitFor([&] { return textOf(shown(name)) == text; }, kStepMs);
  }

  void click(QQuickItem* item) {
    ASSERT_NE(item, nullptr);
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(window_, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
  }

  void clickWhenReady(const QString& name) {
    QQuickItem* item = await(name);
    ASSERT_NE(item, nullptr) << name.toStdString() << " never became usable";
    click(item);
  }

  void openPage(const QString& label, const QString& page) {
    ASSERT_NO_FATAL_FAILURE(clickWhenReady(QStringLiteral("nav:") + label));
    ASSERT_NE(await(page), nullptr) << page.toStdString() << " did not open";
  }

  // Focuses the text field by clicking it and types the text key by key.
  void type(const QString& fieldName, const QString& text) {
    QQuickItem* outer = await(fieldName);
    ASSERT_NE(outer, nullptr) << fieldName.toStdString() << " never became usable";
    auto* field = outer->property("field").value<QQuickItem*>();
    ASSERT_NE(field, nullptr);
    ASSERT_NO_FATAL_FAILURE(click(field));
    ASSERT_TRUE(QTest::qWaitFor([field] { return field->hasActiveFocus(); }, kStepMs));
    for (const QChar c : text)
      QTest::keyClick(window_, c.toLatin1());
  }

  [[nodiscard]] QString tileValue(const QString& label) {
    QQuickItem* tile = shown(QStringLiteral("tile:") + label);
    return tile != nullptr ? textOf(findShown(tile, QStringLiteral("tileValue")))
                           : QStringLiteral("<no tile>");
  }

  // Lets replies still in flight arrive before their receivers go.
  static void settle() {
    QDeadlineTimer deadline(50);
    while (!deadline.hasExpired())
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }

  sim::ServiceSim sim_;
  QTemporaryDir data_;
  std::unique_ptr<InProcessHost> host_;
  std::unique_ptr<QQmlApplicationEngine> engine_;
  std::unique_ptr<UiModule> module_;
  QQuickWindow* window_ = nullptr;
};

TEST_F(UiJourneyTest, LogsInSeesUsageConnectsDisconnectsAndLogsOut) {
  ASSERT_NO_FATAL_FAILURE(openPage(QStringLiteral("账号"), QStringLiteral("accountPage")));
  ASSERT_NO_FATAL_FAILURE(type(QStringLiteral("emailField"), sim_.email()));
  ASSERT_NO_FATAL_FAILURE(type(QStringLiteral("passwordField"), sim_.password()));
  {
    QQuickItem* email = shown(QStringLiteral("emailField"));
    ASSERT_NE(email, nullptr);
    EXPECT_EQ(email->property("text").toString(), sim_.email());
    // Only the length is compared, so a failure does not print the password.
    QQuickItem* password = shown(QStringLiteral("passwordField"));
    ASSERT_NE(password, nullptr);
    EXPECT_EQ(password->property("text").toString().size(), sim_.password().size());
  }
  ASSERT_NO_FATAL_FAILURE(clickWhenReady(QStringLiteral("loginButton")));
  ASSERT_NE(await(QStringLiteral("accountView")), nullptr)
      << "still signed out: " << controller().accountMessage().value_or("<no message>");
  EXPECT_EQ(shown(QStringLiteral("loginForm")), nullptr);
  EXPECT_EQ(sessionSaved(), true) << "the login is remembered unless the box is cleared";

  ASSERT_NO_FATAL_FAILURE(openPage(QStringLiteral("套餐"), QStringLiteral("planPage")));
  EXPECT_TRUE(awaitText(QStringLiteral("usedPercent"), QStringLiteral("已用 25%")))
      << textOf(shown(QStringLiteral("usedPercent"))).toStdString();
  EXPECT_EQ(tileValue(QStringLiteral("剩余流量")), QStringLiteral("150.00 GiB"));
  EXPECT_EQ(tileValue(QStringLiteral("已用流量")), QStringLiteral("50.00 GiB"));
  {
    QQuickItem* bar = shown(QStringLiteral("usageBar"));
    ASSERT_NE(bar, nullptr);
    QQuickItem* fill = findShown(bar, QStringLiteral("usageFill"));
    ASSERT_NE(fill, nullptr);
    ASSERT_GT(bar->width(), 0.0);
    EXPECT_NEAR(fill->width() / bar->width(), 0.25, 0.01);
  }

  ASSERT_NO_FATAL_FAILURE(openPage(QStringLiteral("连接"), QStringLiteral("connectionPage")));
  ASSERT_TRUE(awaitText(QStringLiteral("mainButton"), QStringLiteral("连接专线")))
      << textOf(shown(QStringLiteral("mainButton"))).toStdString();
  ASSERT_NO_FATAL_FAILURE(clickWhenReady(QStringLiteral("mainButton")));
  ASSERT_TRUE(awaitText(QStringLiteral("statusWord"), QStringLiteral("已连接")))
      << textOf(shown(QStringLiteral("statusWord"))).toStdString() << ": "
      << controller().errorMessage().value_or("<no error>");
  EXPECT_EQ(test::coreProcesses(runtimeFolder()).size(), 1U);

  // The core's live traffic (its default figures, 2 KiB/s up and 64 KiB/s down) once its first
  // line arrives; the totals are this connection's.
  ASSERT_TRUE(awaitText(QStringLiteral("uploadRate"), QStringLiteral("2.00 KiB/s")))
      << textOf(shown(QStringLiteral("uploadRate"))).toStdString();
  EXPECT_TRUE(awaitText(QStringLiteral("downloadRate"), QStringLiteral("64.00 KiB/s")));
  EXPECT_TRUE(textOf(shown(QStringLiteral("trafficTotals")))
                  .startsWith(QStringLiteral("本次连接 已上传 ")));
  ASSERT_NE(shown(QStringLiteral("traffic")), nullptr);

  ASSERT_TRUE(awaitText(QStringLiteral("mainButton"), QStringLiteral("断开连接")))
      << textOf(shown(QStringLiteral("mainButton"))).toStdString();
  ASSERT_NO_FATAL_FAILURE(clickWhenReady(QStringLiteral("mainButton")));
  ASSERT_TRUE(awaitText(QStringLiteral("statusWord"), QStringLiteral("尚未连接")))
      << textOf(shown(QStringLiteral("statusWord"))).toStdString() << ": "
      << controller().errorMessage().value_or("<no error>");
  EXPECT_TRUE(test::coreProcesses(runtimeFolder()).empty());
  EXPECT_EQ(shown(QStringLiteral("traffic")), nullptr) << "the figures outlived the connection";
  EXPECT_FALSE(controller().traffic().has_value());

  ASSERT_NO_FATAL_FAILURE(openPage(QStringLiteral("账号"), QStringLiteral("accountPage")));
  ASSERT_TRUE(awaitText(QStringLiteral("logoutButton"), QStringLiteral("退出登录")));
  ASSERT_NO_FATAL_FAILURE(clickWhenReady(QStringLiteral("logoutButton")));
  QQuickItem* accountPage = shown(QStringLiteral("accountPage"));
  ASSERT_NE(accountPage, nullptr);
  QObject* dialog = accountPage->findChild<QObject*>(QStringLiteral("logoutDialog"));
  ASSERT_NE(dialog, nullptr);
  ASSERT_TRUE(QTest::qWaitFor([dialog] { return dialog->property("opened").toBool(); }, kStepMs));
  ASSERT_NO_FATAL_FAILURE(clickWhenReady(QStringLiteral("logoutConfirm")));

  ASSERT_NE(await(QStringLiteral("loginForm")), nullptr)
      << "still signed in: " << controller().cleanupWarning().value_or("<no warning>");
  EXPECT_EQ(shown(QStringLiteral("accountView")), nullptr);
  EXPECT_FALSE(dialog->property("visible").toBool());
  EXPECT_EQ(sessionSaved(), false);
  // The form is back once the local session is gone; the service hears of it just after.
  EXPECT_TRUE(QTest::qWaitFor([this] { return sim_.sessionCount() == 0; }, kStepMs))
      << "the service still holds the session";
}

// The release checks against the local service's manifest, which offers a newer release.
class UiReleaseJourneyTest : public UiJourneyTest {
 protected:
  static constexpr std::chrono::milliseconds kCheckInterval = 1500ms;

  std::unique_ptr<ClientUpdateController> releaseChecks() override {
    ClientUpdateController::Config config;
    config.websiteUrl = "https://" + sim_.authority().toStdString();
    config.manifestUrl = sim_.url(QString::fromLatin1(settings::kUpdateManifestPath.data(),
                                                      settings::kUpdateManifestPath.size()));
    config.extraCaCertificates = QSslCertificate::fromPath(sim_.caFile());
    config.firstCheckDelay = 100ms;
    config.checkInterval = kCheckInterval;
    return std::make_unique<ClientUpdateController>(config);
  }

  [[nodiscard]] QObject* dialog() {
    for (QObject* root : engine_->rootObjects()) {
      if (auto* found = root->findChild<QObject*>(QStringLiteral("updateDialog"))) return found;
    }
    return nullptr;
  }

  [[nodiscard]] bool dialogOpen() {
    QObject* prompt = dialog();
    return prompt != nullptr && prompt->property("opened").toBool();
  }

  // Waits for the automatic check after the one that began at `since`, and for its end.
  // By value: the controller overwrites the time the caller read it from.
  [[nodiscard]] bool awaitNextAutomaticCheck(QDateTime since) {
    ClientUpdateController& updates = controller().updates();
    return QTest::qWaitFor(
        [&] {
          return updates.lastCheckStartedAt() && *updates.lastCheckStartedAt() > since &&
                 !updates.checking();
        },
        static_cast<int>(kCheckInterval.count()) + kStepMs);
  }
};

TEST_F(UiReleaseJourneyTest, ANewerReleaseIsOfferedOnceAutomaticallyAndAgainOnRequest) {
  ClientUpdateController& updates = controller().updates();
  ASSERT_TRUE(QTest::qWaitFor([&] { return dialogOpen(); }, kStepMs))
      << "no prompt after the first check: " << updates.statusMessage().value_or("<no status>");
  ASSERT_TRUE(updates.available().has_value());
  EXPECT_EQ(updates.available()->version(), "0.1.16+17");
  EXPECT_FALSE(updates.pendingPrompt().has_value()) << "offering it marks it as offered";

  ASSERT_NO_FATAL_FAILURE(clickWhenReady(QStringLiteral("laterButton")));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !dialogOpen(); }, kStepMs));

  // The next automatic check still finds the release, and offers it no more.
  ASSERT_TRUE(updates.lastCheckStartedAt().has_value());
  ASSERT_TRUE(awaitNextAutomaticCheck(*updates.lastCheckStartedAt()));
  EXPECT_TRUE(updates.available().has_value()) << updates.statusMessage().value_or("");
  EXPECT_FALSE(updates.pendingPrompt().has_value());
  settle();
  EXPECT_FALSE(QTest::qWaitFor([&] { return dialogOpen(); }, 300)) << "offered twice";
  EXPECT_EQ(updates.statusMessage(), std::optional<std::string>("发现新版本 0.1.16+17。"));

  // Asked for by hand, it is offered again.
  ASSERT_NO_FATAL_FAILURE(openPage(QStringLiteral("设置"), QStringLiteral("settingsPage")));
  ASSERT_NO_FATAL_FAILURE(clickWhenReady(QStringLiteral("checkButton")));
  ASSERT_TRUE(QTest::qWaitFor([&] { return dialogOpen(); }, kStepMs))
      << "no prompt after the manual check: " << updates.statusMessage().value_or("");
  ASSERT_NO_FATAL_FAILURE(clickWhenReady(QStringLiteral("laterButton")));
  EXPECT_TRUE(QTest::qWaitFor([&] { return !dialogOpen(); }, kStepMs));
}

}  // namespace
}  // namespace kuvo
