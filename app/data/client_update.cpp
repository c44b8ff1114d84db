/*
 * Fetches the website's release manifest, validates it strictly and publishes an offer, a "nothing
 * new" state or an error text. The timer, a return to the foreground and direct callers all go
 * through checkForUpdates, which runs one check at a time and gives later callers the same shared
 * task. The check streams the reply through ManifestBody, then decodes, validates and compares it
 * with the client's own version, so start must have accepted that version first. UpdateProblem
 * carries its own status text; other exceptions become one general message.
 */
#include "client_update.h"

#include <algorithm>
#include <chrono>
#include <coroutine>
#include <limits>
#include <regex>
#include <stdexcept>

#include <QPointer>

#include <zlib.h>

#include "async/launch.h"
#include "http_exchange.h"
#include "kuvo/settings.h"
#include "reply_readers.h"
#include "unicode_trim.h"

namespace kuvo {
namespace {

constexpr const char* kNoOwnVersion = "无法读取客户端完整版本，暂时无法检查更新。";
constexpr const char* kChecking = "正在检查更新…";
constexpr const char* kNoRelease = "暂无发布版本。";
constexpr const char* kUpToDate = "已是最新版本。";
constexpr const char* kUnavailable = "更新信息暂时不可用，请稍后重试。";
constexpr const char* kTimedOut = "检查更新超时，请稍后重试。";
constexpr const char* kCannotCheck = "暂时无法检查更新，请稍后重试。";

constexpr int kMaxVersionPart = 65'535;
// A SHA-256 digest has 32 bytes, written as two hex digits each.
constexpr std::size_t kSha256Length = 64;
constexpr std::size_t kDigestPrefixLength = 12;
constexpr std::int64_t kMaxPackageBytes = 95'000'000;
constexpr std::size_t kMaxNotesUtf16Units = 4'000;
// The most inflated in one step.
constexpr std::size_t kChunkBytes = 4'096;

UpdateProblem unavailable() {
  return UpdateProblem(kUnavailable);
}

bool isText(const Json* value, std::string_view expected) {
  return value != nullptr && value->is_string() && value->get_ref<const std::string&>() == expected;
}

// Takes JSON integers only, so 1.0 gives none. The parser stores non-negative integers as
// unsigned; one above the signed 64-bit maximum gives none instead of wrapping to a negative
// number.
std::optional<std::int64_t> integer(const Json* value) {
  if (value == nullptr || !value->is_number_integer()) return std::nullopt;
  if (value->is_number_unsigned()) {
    const auto unsignedValue = value->get<std::uint64_t>();
    if (unsignedValue > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::nullopt;
    }
    return static_cast<std::int64_t>(unsignedValue);
  }
  return value->get<std::int64_t>();
}

// Upper-case digits are refused; the accepted text goes unchanged into the expected download
// address, which is compared exactly.
bool isLowerHexDigest(const Json* value) {
  if (value == nullptr || !value->is_string()) return false;
  const auto& text = value->get_ref<const std::string&>();
  return text.size() == kSha256Length && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// Tab, line feed and carriage return pass. Testing single bytes is enough because every byte of a
// multi-byte UTF-8 sequence is 0x80 or above.
bool isForbiddenControl(unsigned char c) {
  return (c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F;
}

// Measures length in UTF-16 units, not bytes, and refuses notes that hold nothing but whitespace.
// The counting relies on valid UTF-8, which decodeManifest has enforced.
bool areValidNotes(const Json* value) {
  if (value == nullptr || !value->is_string()) return false;
  const auto& notes = value->get_ref<const std::string&>();
  std::size_t utf16Units = 0;
  for (const char c : notes) {
    const auto byte = static_cast<unsigned char>(c);
    if (isForbiddenControl(byte)) return false;
    // A lead byte starts one unit; a four-byte sequence is a surrogate pair.
    if ((byte & 0xC0) != 0x80) ++utf16Units;
    // F0 9F 98 80 counts one at its lead byte and one more here, while its three continuation
    // bytes add nothing, which makes two units.
    if (byte >= 0xF0) ++utf16Units;
  }
  return utf16Units <= kMaxNotesUtf16Units && !trimUnicodeWhitespace(notes).empty();
}

// For version 1.2.3+4 and a digest beginning abcdef012345, the part after the download path is
// 1.2.3+4/abcdef012345/kuvo-1.2.3+4, followed by the package suffix. The plus sign is not escaped.
std::string downloadAddress(std::string_view websiteUrl, std::string_view version,
                            std::string_view sha256) {
  std::string address(websiteUrl);
  address += settings::kUpdateDownloadPath;
  address += version;
  address += '/';
  address += sha256.substr(0, kDigestPrefixLength);
  address += "/kuvo-";
  address += version;
  address += settings::kUpdatePackageSuffix;
  return address;
}

// Checks the shape first, then the ranges, and only then converts. Any failure is reported as
// unavailable update information.
UtcTime parseReleasedAt(const Json* value) {
  if (value == nullptr || !value->is_string()) throw unavailable();
  const auto& text = value->get_ref<const std::string&>();
  // The fixed group widths keep the stoi calls below from failing or overflowing, and they fix the
  // positions read from the zone.
  static const std::regex pattern(
      R"(^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})(?:\.\d{1,9})?(Z|[+-]\d{2}:\d{2})$)");
  std::smatch match;
  if (!std::regex_match(text, match, pattern)) throw unavailable();
  const auto number = [&](std::size_t group) { return std::stoi(match[group].str()); };

  using namespace std::chrono;
  const year_month_day date{year{number(1)}, month{static_cast<unsigned>(number(2))},
                            day{static_cast<unsigned>(number(3))}};
  // date.ok() knows month lengths and leap years, so 2023-02-29 is refused. A leap second written
  // as 60 is refused too.
  if (!date.ok() || number(4) > 23 || number(5) > 59 || number(6) > 59) throw unavailable();

  const std::string zone = match[7].str();
  // In +08:30 the hour is at positions 1 and 2 and the minute at 4 and 5.
  if (zone != "Z" && (std::stoi(zone.substr(1, 2)) > 23 || std::stoi(zone.substr(4, 2)) > 59)) {
    throw unavailable();
  }
  const auto parsed = UtcTime::parseIso8601(text);
  if (!parsed) throw unavailable();
  return *parsed;
}

// A reply that may carry the manifest: status 200 and an encoding we decode ourselves.
ManifestBody::Encoding acceptedEncoding(const HttpHead& head) {
  if (head.status != 200) throw unavailable();
  const auto encoding = head.header("content-encoding");
  // No header means an unencoded body. The whole value is compared, so a list such as "gzip,
  // identity" is refused.
  if (!encoding) return ManifestBody::Encoding::identity;
  const QByteArray name =
      QByteArray(encoding->data(), static_cast<qsizetype>(encoding->size())).toLower();
  if (name == "gzip") return ManifestBody::Encoding::gzip;
  if (name == "identity") return ManifestBody::Encoding::identity;
  throw unavailable();
}

// Copies of everything a fetch needs, so that the fetch never touches the controller, which may be
// destroyed while the transfer is suspended.
struct FetchPlan {
  QUrl url;
  QList<QSslCertificate> extraCaCertificates;
  QByteArray userAgent;
  std::string websiteUrl;
  std::chrono::milliseconds limit;
  std::chrono::milliseconds connectTimeout;
};

// The raw manifest bytes, inflated and bounded while they arrive. Fails with UpdateProblem for
// the reply's faults and the time limit, and with another exception for transport and format
// errors.
QCoro::Task<std::string> readManifest(FetchPlan plan) {
  HttpRequest request;
  request.url = plan.url.toString(QUrl::FullyEncoded).toStdString();
  request.userAgent = plan.userAgent.toStdString();
  // Asked for by hand, so that the body arrives compressed and the limit sees inflated bytes.
  request.headers = {"accept: application/json", "accept-encoding: gzip", "connection: close"};
  request.extraCaCertificates = plan.extraCaCertificates;
  request.connectTimeout = plan.connectTimeout;
  request.openTimeout = plan.limit;
  request.exchangeTimeout = plan.limit;

  // Stays empty until an acceptable head has arrived; the body callback dereferences it and so
  // depends on the head coming first. Both callbacks refer to locals of this coroutine, whose
  // frame lives across the co_await.
  std::optional<ManifestBody> body;
  HttpReceiver receiver{
      .head =
          [&](const HttpHead& head) {
            body.emplace(acceptedEncoding(head), ClientUpdateController::kMaxManifestBytes);
          },
      .body = [&](std::string_view bytes) { body->append(bytes); },
  };
  std::optional<HttpFault> fault;
  try {
    co_await exchange(std::move(request), std::move(receiver));
  } catch (const HttpTransportError& error) {
    fault = error.fault();
  }
  // timedOut is the one transport fault with a status text of its own. The others, and an exchange
  // that ended without a head, leave as a plain exception.
  if (fault == HttpFault::timedOut) throw UpdateProblem(kTimedOut);
  if (fault || !body) throw std::runtime_error("manifest transfer failed");
  // Must come before the bytes are used: a gzip stream cut short may already have produced output
  // that looks usable.
  body->finish();
  co_return body->bytes();
}

QCoro::Task<std::optional<ClientUpdate>> fetchManifest(FetchPlan plan) {
  // Copied before the plan is moved from, because it is needed after the download.
  const std::string websiteUrl = plan.websiteUrl;
  const std::string bytes = co_await readManifest(std::move(plan));
  co_return parseUpdateManifest(decodeManifest(bytes), websiteUrl);
}

}  // namespace

Json decodeManifest(const std::string& bytes) {
  // The parser would skip a byte-order mark; strict UTF-8 keeps it as U+FEFF, which is not JSON.
  if (bytes.starts_with("\xEF\xBB\xBF")) throw std::runtime_error("manifest is not JSON");
  // The parser takes a zero byte for the end of the text and ignores whatever follows it.
  if (bytes.find('\0') != std::string::npos) throw std::runtime_error("manifest is not JSON");
  // The parser rejects malformed UTF-8 inside strings and any non-ASCII byte outside them.
  Json value = Json::parse(bytes, nullptr, /*allow_exceptions=*/false);
  // With exceptions switched off, a syntax error shows up only as a discarded value.
  if (value.is_discarded()) throw std::runtime_error("manifest is not JSON");
  return value;
}

std::optional<UpdateVersion> UpdateVersion::parse(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  return fromText(value.get_ref<const std::string&>());
}

// Turns "1.2.3+4" into the parts 1, 2, 3 and 4. The pattern admits five digits, so 99999 passes it
// and is stopped by the range check; five digits always fit an int.
std::optional<UpdateVersion> UpdateVersion::fromText(std::string_view text) {
  static const std::regex pattern(
      R"(^(0|[1-9]\d{0,4})\.(0|[1-9]\d{0,4})\.(0|[1-9]\d{0,4})\+(0|[1-9]\d{0,4})$)");
  std::match_results<std::string_view::const_iterator> match;
  if (!std::regex_match(text.begin(), text.end(), match, pattern)) return std::nullopt;
  Parts parts{};
  for (std::size_t i = 0; i < parts.size(); ++i) {
    // Group 0 is the whole match, hence the offset of one.
    parts[i] = std::stoi(match[i + 1].str());
    if (parts[i] > kMaxVersionPart) return std::nullopt;
  }
  return UpdateVersion(std::string(text), parts);
}

// Compares as numbers from the major part down to the build, so 1.2.10+0 is newer than 1.2.9+7:
// the third parts decide with 10 against 9.
int UpdateVersion::compareTo(const UpdateVersion& other) const {
  for (std::size_t i = 0; i < parts_.size(); ++i) {
    if (parts_[i] != other.parts_[i]) return parts_[i] < other.parts_[i] ? -1 : 1;
  }
  return 0;
}

std::optional<ClientUpdate> parseUpdateManifest(const Json& value, std::string_view websiteUrl) {
  if (!value.is_object()) throw unavailable();
  const auto member = [&](std::string_view key) { return reply::member(value, key); };
  const Json* enabled = member("enabled");
  // These fields must be right even in a manifest that announces no release. A missing or
  // non-integer schemaVersion gives none, which is not equal to 1.
  if (integer(member("schemaVersion")) != 1 || !isText(member("product"), "kuvo-zeph") ||
      !isText(member("platform"), settings::kUpdatePlatform) ||
      !isText(member("channel"), "stable") || enabled == nullptr || !enabled->is_boolean()) {
    throw unavailable();
  }
  // A disabled manifest ends here, and its remaining fields are not examined.
  if (!enabled->get<bool>()) return std::nullopt;

  const Json* version = member("version");
  const Json* sha256 = member("sha256");
  const Json* notes = member("notes");
  const auto size = integer(member("size"));
  // These checks also prove that version, sha256 and notes are strings, which the get_ref and get
  // calls below depend on.
  if (!version || !UpdateVersion::parse(*version) || !isLowerHexDigest(sha256) || !size ||
      *size < 1 || *size > kMaxPackageBytes || !areValidNotes(notes)) {
    throw unavailable();
  }
  const auto& versionText = version->get_ref<const std::string&>();
  // The address is computed from the base, version and digest and must match exactly. It serves
  // only as a consistency check, since ClientUpdate does not keep it.
  if (!isText(member("downloadUrl"),
              downloadAddress(websiteUrl, versionText, sha256->get_ref<const std::string&>()))) {
    throw unavailable();
  }
  const UtcTime releasedAt = parseReleasedAt(member("releasedAt"));
  return ClientUpdate(versionText, notes->get<std::string>(), releasedAt);
}

ManifestBody::ManifestBody(Encoding encoding, std::size_t limit)
    : encoding_(encoding), limit_(limit) {
  if (encoding_ == Encoding::identity) return;
  auto stream = std::make_unique<z_stream>();
  // 16 + MAX_WBITS: a gzip wrapper, not a zlib one.
  if (inflateInit2(stream.get(), 16 + MAX_WBITS) != Z_OK) throw std::bad_alloc();
  // Handed over only after initialization succeeded. zlib's internal state points back to this
  // struct, and the heap address does not change with the move.
  stream_ = std::move(stream);
}

ManifestBody::~ManifestBody() {
  if (stream_) inflateEnd(stream_.get());
}

void ManifestBody::append(std::string_view bytes) {
  if (encoding_ == Encoding::gzip) {
    inflate(bytes);
    return;
  }
  take(bytes);
}

// The produced bytes are counted before the limit test, so a refused piece shows in
// decodedBytes(). Since bytes_ never grows past limit_, the subtraction in inflateMember cannot
// wrap around.
void ManifestBody::take(std::string_view piece) {
  decodedBytes_ += piece.size();
  if (bytes_.size() + piece.size() > limit_) throw unavailable();
  bytes_.append(piece);
}

void ManifestBody::inflate(std::string_view bytes) {
  // After a member, as gzip -d does: zero bytes are padding to the end, anything else begins
  // the next member (and fails as a corrupt one if it is not).
  while (!bytes.empty()) {
    // The state outlives a single call, so padding split over several chunks is still checked to
    // its end.
    if (gzip_ == GzipState::padding) {
      if (bytes.find_first_not_of('\0') != std::string_view::npos) {
        throw std::runtime_error("data after the gzip padding");
      }
      return;
    }
    if (gzip_ == GzipState::betweenMembers) {
      if (bytes.front() == '\0') {
        // The zero byte is not consumed; the next pass checks it together with the rest of the
        // chunk.
        gzip_ = GzipState::padding;
        continue;
      }
      // Prepares the same stream for a new gzip header and keeps the window settings from the
      // constructor.
      if (inflateReset(stream_.get()) != Z_OK) throw std::runtime_error("corrupt gzip stream");
      gzip_ = GzipState::inMember;
    }
    // Gives back what follows the member's end, or nothing when the chunk is used up, which ends
    // the loop.
    bytes = inflateMember(bytes);
  }
}

std::string_view ManifestBody::inflateMember(std::string_view bytes) {
  // zlib's interface is not const-correct; it only reads the input.
  stream_->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream_->avail_in = static_cast<uInt>(bytes.size());
  std::array<char, kChunkBytes> out{};
  for (;;) {
    // One byte past the room left is enough to know the limit is broken, so a bomb stops there.
    const std::size_t room = std::min(out.size(), limit_ - bytes_.size() + 1);
    // With a limit of 16,384 and 16,383 bytes held, room is 2: one byte of output still fits, a
    // second makes take throw. Room is at least 1, so zlib always has space to make progress.
    stream_->next_out = reinterpret_cast<Bytef*>(out.data());
    stream_->avail_out = static_cast<uInt>(room);
    const int status = ::inflate(stream_.get(), Z_NO_FLUSH);
    if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) {
      throw std::runtime_error("corrupt gzip stream");
    }
    // A full output buffer may mean zlib holds more output, so the loop goes on even when no input
    // is left.
    const bool filled = stream_->avail_out == 0;
    take(std::string_view(out.data(), room - stream_->avail_out));
    if (status == Z_STREAM_END) {
      gzip_ = GzipState::betweenMembers;
      // avail_in counts the unread bytes at the tail of the chunk, which belong to padding or to
      // the next member.
      return bytes.substr(bytes.size() - stream_->avail_in);
    }
    // Z_BUF_ERROR: nothing more can be done without more input.
    if (status == Z_BUF_ERROR || (stream_->avail_in == 0 && !filled)) return {};
  }
}

// A gzip body with no bytes fails here as well, because the state starts as inMember. An unencoded
// body has no end mark to check.
void ManifestBody::finish() {
  if (encoding_ == Encoding::gzip && gzip_ == GzipState::inMember) {
    throw std::runtime_error("gzip stream ended early");
  }
}

// The completer of one check: what every caller of checkForUpdates waits on.
class ClientUpdateController::Completion {
 public:
  // The coroutine owns a share of the completion, so a waiter can finish even after the controller
  // is gone.
  static QCoro::Task<void> untilDone(std::shared_ptr<Completion> completion) {
    // Named: GCC 12 destroys a temporary awaiter in a co_await expression twice.
    Awaiter awaiter{std::move(completion)};
    co_await awaiter;
  }

  void complete() {
    if (done_) return;
    done_ = true;
    // The handle is cleared before resuming, and done_ is already set, so a nested call made by
    // the resumed code returns at once.
    if (waiter_) std::exchange(waiter_, {}).resume();
  }

 private:
  // Holds the completion by pointer: the promise may copy what it awaits.
  struct Awaiter {
    std::shared_ptr<Completion> completion;

    // If the check finished first, the waiter goes on without suspending; nobody would resume it
    // later.
    [[nodiscard]] bool await_ready() const noexcept { return completion->done_; }
    void await_suspend(std::coroutine_handle<> waiter) const noexcept {
      completion->waiter_ = waiter;
    }
    void await_resume() const noexcept {}
  };

  bool done_ = false;
  // One slot is enough: checkForUpdates creates one untilDone per completion, and the SharedTask
  // is what all callers share.
  std::coroutine_handle<> waiter_;
};

ClientUpdateController::Config::Config()
    : websiteUrl(settings::websiteUrl()),
      manifestUrl(QString::fromStdString(websiteUrl + std::string(settings::kUpdateManifestPath))) {
  if constexpr (settings::kDevOverrides) {
    if (const std::string file = settings::testCaFile(); !file.empty()) {
      extraCaCertificates = QSslCertificate::fromPath(QString::fromStdString(file), QSsl::Pem);
    }
  }
}

ClientUpdateController::ClientUpdateController(Config config, QObject* parent)
    : QObject(parent), config_(std::move(config)) {
  // Each check restarts the timer itself, so a manual check also moves the next automatic one.
  schedule_.setSingleShot(true);
  connect(&schedule_, &QTimer::timeout, this, [this] { (void)checkForUpdates(); });
}

ClientUpdateController::~ClientUpdateController() = default;

void ClientUpdateController::start(const std::string& version) {
  // Only an accepted version sets started_, so a call with unreadable text can be followed by a
  // successful one.
  if (started_) return;
  currentVersion_ = UpdateVersion::fromText(version);
  if (currentVersion_) {
    started_ = true;
    statusMessage_.reset();
    schedule_.start(config_.firstCheckDelay);
  } else {
    statusMessage_ = kNoOwnVersion;
  }
  emit changed();
}

SharedTask<> ClientUpdateController::checkForUpdates(bool manual) {
  // Set before joining a running check, so that an automatic check already under way ends as a
  // manual one and may prompt again.
  if (manual) manualCheck_ = true;
  if (inFlight_) return *inFlight_;
  // Without a version of its own the client has nothing to compare, so the problem is published
  // and an already finished task returned.
  if (!currentVersion_) {
    available_.reset();
    pendingPrompt_.reset();
    manualCheck_ = false;
    statusMessage_ = kNoOwnVersion;
    emit changed();
    return SharedTask<>([]() -> QCoro::Task<void> { co_return; }());
  }
  auto completion = std::make_shared<Completion>();
  // In flight before the check runs, so that a caller reacting to its first change joins it.
  const SharedTask<> shared(Completion::untilDone(completion));
  inFlight_ = shared;
  launch(check(std::move(completion)));
  // Returns the local copy because the check empties inFlight_ when it ends.
  return shared;
}

void ClientUpdateController::onForeground() {
  // Before the first check has begun, the schedule alone decides when it runs.
  if (!started_ || !lastCheckStartedAt_) return;
  // Measured from the start of the last check, whether it succeeded or failed; with the default
  // threshold, 5 h 59 min is too soon and 6 h is enough.
  if (lastCheckStartedAt_->msecsTo(config_.now()) < config_.foregroundThreshold.count()) return;
  (void)checkForUpdates();
}

void ClientUpdateController::markPromptShown(const std::string& version) {
  if (!UpdateVersion::fromText(version)) return;
  // Remembered even when no prompt is pending. Later automatic checks then stay quiet about this
  // version, while a manual check offers it again.
  promptedVersions_.insert(version);
  if (!pendingPrompt_ || pendingPrompt_->version() != version) return;
  pendingPrompt_.reset();
  emit changed();
}

QCoro::Task<void> ClientUpdateController::check(std::shared_ptr<Completion> completion) {
  // Becomes null if the controller is destroyed while this coroutine is suspended.
  const QPointer<ClientUpdateController> self(this);
  checking_ = true;
  pendingPrompt_.reset();
  statusMessage_ = kChecking;
  lastCheckStartedAt_ = config_.now();
  // Counts the interval from the start of this check: with six hours, a check begun at 14:00 puts
  // the next at 20:00 even if this one fails.
  schedule_.start(config_.checkInterval);
  emit changed();

  FetchPlan plan{
      .url = config_.manifestUrl,
      .extraCaCertificates = config_.extraCaCertificates,
      .userAgent =
          QByteArray("kuvo-zeph-update/") + QByteArray::fromStdString(currentVersion_->text()),
      .websiteUrl = config_.websiteUrl,
      .limit = config_.fetchLimit,
      .connectTimeout = config_.connectTimeout,
  };
  std::optional<ClientUpdate> release;
  std::optional<std::string> problem;
  // Every exception is turned into text here; one that escaped would skip complete() and leave the
  // callers waiting.
  try {
    release = co_await fetchManifest(std::move(plan));
  } catch (const UpdateProblem& failure) {
    problem = failure.message();
  } catch (...) {
    problem = kCannotCheck;
  }
  // No member may be touched from here on, but the waiters must still be released.
  if (!self) {
    completion->complete();
    co_return;
  }

  if (problem) {
    failed(*problem);
  } else if (!release) {
    available_.reset();
    pendingPrompt_.reset();
    statusMessage_ = kNoRelease;
  } else if (UpdateVersion::fromText(release->version())->compareTo(*currentVersion_) <= 0) {
    // The release is not newer. Its version text already parsed in parseUpdateManifest, so the
    // optional dereferenced in the comparison holds a value.
    available_.reset();
    pendingPrompt_.reset();
    statusMessage_ = kUpToDate;
  } else {
    available_ = release;
    const bool offered = promptedVersions_.contains(release->version());
    // The condition groups as (manual or not yet offered): an automatic check prompts only for
    // versions not marked as shown.
    pendingPrompt_ = manualCheck_ || !offered ? release : std::nullopt;
    statusMessage_ = "发现新版本 " + release->version() + "。";
  }
  // All of this is reset before complete(), because a resumed caller may start another check at
  // once; resetting afterwards would wipe out that check's state.
  checking_ = false;
  manualCheck_ = false;
  inFlight_.reset();
  lastCheckedAt_ = config_.now();
  completion->complete();
  // A resumed caller may have let go of this controller.
  if (self) emit changed();
}

// Withdraws an offer found by an earlier check too, so an error text never stands beside an old
// release.
void ClientUpdateController::failed(std::string message) {
  available_.reset();
  pendingPrompt_.reset();
  statusMessage_ = std::move(message);
}

}  // namespace kuvo
