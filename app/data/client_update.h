#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include <qcoro/qcorotask.h>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QTimer>
#include <QUrl>

#include "async/shared_task.h"
#include "json.h"
#include "utc_time.h"

struct z_stream_s;

namespace kuvo {

// A release version "major.minor.patch+build", each number 0–65535 without leading zeros.
class UpdateVersion {
 public:
  using Parts = std::array<int, 4>;

  // None unless the value is text of exactly that form.
  [[nodiscard]] static std::optional<UpdateVersion> parse(const Json& value);
  [[nodiscard]] static std::optional<UpdateVersion> fromText(std::string_view text);

  [[nodiscard]] const std::string& text() const { return text_; }
  [[nodiscard]] const Parts& parts() const { return parts_; }
  // Negative, zero or positive as this version is older than, equal to or newer than other.
  [[nodiscard]] int compareTo(const UpdateVersion& other) const;

 private:
  UpdateVersion(std::string text, Parts parts) : text_(std::move(text)), parts_(parts) {}

  std::string text_;
  Parts parts_;
};

// A release that passed every rule of the manifest.
class ClientUpdate {
 public:
  ClientUpdate(std::string version, std::string notes, UtcTime releasedAt)
      : version_(std::move(version)), notes_(std::move(notes)), releasedAt_(releasedAt) {}

  [[nodiscard]] const std::string& version() const { return version_; }
  [[nodiscard]] const std::string& notes() const { return notes_; }
  [[nodiscard]] UtcTime releasedAt() const { return releasedAt_; }

 private:
  std::string version_;
  std::string notes_;
  UtcTime releasedAt_;
};

// A failed check whose message is the status text to show.
class UpdateProblem : public std::exception {
 public:
  explicit UpdateProblem(std::string message) : message_(std::move(message)) {}

  [[nodiscard]] const std::string& message() const { return message_; }
  [[nodiscard]] const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

// The manifest's bytes as JSON. Malformed UTF-8 and text that is not JSON are format errors,
// not a manifest problem: they throw std::runtime_error.
[[nodiscard]] Json decodeManifest(const std::string& bytes);

// The release of the manifest, or none when it announces no release. Throws UpdateProblem
// when any rule is broken. websiteUrl is the base of the expected download address.
[[nodiscard]] std::optional<ClientUpdate> parseUpdateManifest(const Json& value,
                                                              std::string_view websiteUrl);

// The body of a manifest reply, decoded while it arrives and never held beyond the limit:
// gzip is inflated into a bounded buffer, so a small compressed bomb stops at limit + 1 bytes.
class ManifestBody {
 public:
  enum class Encoding { identity, gzip };

  ManifestBody(Encoding encoding, std::size_t limit);
  ~ManifestBody();
  ManifestBody(const ManifestBody&) = delete;
  ManifestBody& operator=(const ManifestBody&) = delete;

  // Throws UpdateProblem when the decoded body would exceed the limit, and std::runtime_error
  // when the gzip stream is corrupt.
  void append(std::string_view bytes);
  // Throws std::runtime_error when a gzip stream ended early.
  void finish();

  [[nodiscard]] const std::string& bytes() const { return bytes_; }
  // Every byte the decoder produced, including a piece refused for the limit.
  [[nodiscard]] std::size_t decodedBytes() const { return decodedBytes_; }

 private:
  void take(std::string_view piece);
  void inflate(std::string_view bytes);
  // Inflates until the member ends or the bytes run out; what follows the member's end.
  std::string_view inflateMember(std::string_view bytes);

  enum class GzipState {
    inMember,        // before or inside a member (a first one is required)
    betweenMembers,  // a member has ended; another may follow
    padding,         // zero bytes after the last member
  };

  Encoding encoding_;
  std::size_t limit_;
  std::string bytes_;
  std::size_t decodedBytes_ = 0;
  std::unique_ptr<z_stream_s> stream_;
  GzipState gzip_ = GzipState::inMember;
};

// Looks for a newer release of this client in the website's release manifest, about every six
// hours and on request, and publishes what it found for the UI. It never downloads anything.
class ClientUpdateController : public QObject {
  Q_OBJECT

 public:
  struct Config {
    Config();

    std::string websiteUrl;  // base of the manifest and of the download address
    QUrl manifestUrl;
    // Trusted in addition to the system's authorities; the certificate is always verified.
    QList<QSslCertificate> extraCaCertificates;
    std::function<QDateTime()> now = [] { return QDateTime::currentDateTime(); };
    std::chrono::milliseconds firstCheckDelay = std::chrono::seconds(10);
    std::chrono::milliseconds checkInterval = std::chrono::hours(6);
    std::chrono::milliseconds foregroundThreshold = std::chrono::hours(6);
    std::chrono::milliseconds fetchLimit = std::chrono::seconds(10);
    std::chrono::milliseconds connectTimeout = std::chrono::seconds(10);
  };

  static constexpr std::size_t kMaxManifestBytes = 16'384;

  explicit ClientUpdateController(Config config = Config(), QObject* parent = nullptr);
  ~ClientUpdateController() override;

  [[nodiscard]] bool started() const { return started_; }
  [[nodiscard]] bool checking() const { return checking_; }
  [[nodiscard]] bool manualCheck() const { return manualCheck_; }
  [[nodiscard]] const std::optional<UpdateVersion>& currentVersion() const {
    return currentVersion_;
  }
  [[nodiscard]] const std::optional<ClientUpdate>& available() const { return available_; }
  [[nodiscard]] const std::optional<ClientUpdate>& pendingPrompt() const { return pendingPrompt_; }
  [[nodiscard]] const std::optional<std::string>& statusMessage() const { return statusMessage_; }
  [[nodiscard]] const std::optional<QDateTime>& lastCheckedAt() const { return lastCheckedAt_; }
  [[nodiscard]] const std::optional<QDateTime>& lastCheckStartedAt() const {
    return lastCheckStartedAt_;
  }
  // An automatic check is due on the schedule.
  [[nodiscard]] bool checkScheduled() const { return schedule_.isActive(); }

  // Sets up automatic checks once, given this client's version text.
  void start(const std::string& version);
  // Completes, never with a failure, when the check has finished. A caller arriving while a
  // check runs shares it; a manual caller makes it a manual check.
  SharedTask<> checkForUpdates(bool manual = false);
  void onForeground();
  void markPromptShown(const std::string& version);

 signals:
  void changed();

 private:
  class Completion;

  QCoro::Task<void> check(std::shared_ptr<Completion> completion);
  void failed(std::string message);

  Config config_;
  bool started_ = false;
  bool checking_ = false;
  bool manualCheck_ = false;
  std::optional<UpdateVersion> currentVersion_;
  std::optional<ClientUpdate> available_;
  std::optional<ClientUpdate> pendingPrompt_;
  std::optional<std::string> statusMessage_;
  std::optional<QDateTime> lastCheckedAt_;
  std::optional<QDateTime> lastCheckStartedAt_;
  QTimer schedule_;
  std::optional<SharedTask<>> inFlight_;
  std::set<std::string> promptedVersions_;
};

}  // namespace kuvo
