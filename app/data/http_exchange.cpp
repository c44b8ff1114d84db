#include "http_exchange.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>

#include <curl/curl.h>

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include "async/wakeup.h"

namespace kuvo {
namespace {

std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

std::string lowered(std::string_view text) {
  std::string result(text);
  std::ranges::transform(result, result.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return result;
}

// The most all header lines of one reply may hold: interim heads, the final head and any
// trailers together. A real reply needs a few kilobytes.
constexpr std::size_t kMaxHeaderBytes = 256 * 1024;

struct MultiDeleter {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

void initializeCurlOnce() {
  static const bool initialized = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  if (!initialized) throw std::runtime_error("libcurl could not be initialised");
}

// libcurl as Debian builds it names the system's authorities twice: as one bundle, and as a
// folder with a file for each authority under its subject hash. Given the bundle, OpenSSL 3
// parses every authority in it for every connection, tens of milliseconds of processor time;
// from the folder it reads only the ones a chain names. Where the folder is indexed the bundle
// is left out, which trusts the same authorities.
bool authorityFolderSuffices() {
  static const bool suffices = [] {
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    if (info == nullptr || info->age < CURLVERSION_NINTH || info->capath == nullptr ||
        info->cainfo == nullptr)
      return false;
    const auto isHashName = [](const std::string& name) {
      return name.size() == 10 && name.ends_with(".0") &&
             std::all_of(name.begin(), name.begin() + 8,
                         [](unsigned char c) { return std::isxdigit(c) != 0; });
    };
    std::error_code error;
    std::filesystem::directory_iterator entry(info->capath, error);
    for (; !error && entry != std::filesystem::directory_iterator(); entry.increment(error)) {
      if (isHashName(entry->path().filename().string())) return true;
    }
    return false;
  }();
  return suffices;
}

HttpFault faultOf(CURLcode code, long osErrno) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return HttpFault::openTimedOut;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_USE_SSL_FAILED:
      return HttpFault::tls;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
      return HttpFault::network;
    // The system reports a reset (or any other socket error); a connection that simply ended
    // reports none.
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
      return osErrno != 0 ? HttpFault::network : HttpFault::protocol;
    default:
      return HttpFault::protocol;
  }
}

// The transfer of one exchange: a multi handle of its own with one easy handle, its sockets
// watched by Qt notifiers and its timer a Qt timer, so nothing runs outside the event loop.
class Transfer {
 public:
  Transfer(const HttpRequest& request, HttpReceiver& receiver)
      : receiver_(receiver), cancel_(request.cancel) {
    initializeCurlOnce();
    if (request.plainLoopback) url_.reset(loopbackUrl(request.url));
    multi_.reset(curl_multi_init());
    easy_.reset(curl_easy_init());
    if (!multi_ || !easy_) throw std::bad_alloc();
    configure(request);

    curlTimer_.setSingleShot(true);
    QObject::connect(&curlTimer_, &QTimer::timeout, &context_,
                     [this] { act(CURL_SOCKET_TIMEOUT, 0); });
    arm(openTimer_, request.openTimeout, openTimedOut_);
    if (request.exchangeTimeout) arm(exchangeTimer_, *request.exchangeTimeout, exchangeTimedOut_);
    if (cancel_) cancel_->setHook([this] { wakeup_.wake(); });
  }

  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  ~Transfer() {
    if (cancel_) cancel_->setHook({});
    // Removing the handle closes its connection; curl says goodbye to its sockets meanwhile.
    // A lookup still running is left behind (CURLOPT_QUICK_EXIT), not waited for.
    if (added_) curl_multi_remove_handle(multi_.get(), easy_.get());
    easy_.reset();
    multi_.reset();
    for (auto& [socket, notifiers] : sockets_)
      notifiers.release();
  }

  QCoro::Task<void> run() {
    if (cancelled()) throw HttpCancelled();
    if (curl_multi_add_handle(multi_.get(), easy_.get()) != CURLM_OK) throw std::bad_alloc();
    added_ = true;
    while (!done_ && !receiverFailure_ && !openTimedOut_ && !exchangeTimedOut_ && !cancelled())
      co_await wakeup_;
    // Whatever else happened meanwhile, the caller no longer wants it.
    if (cancelled()) throw HttpCancelled();
    if (receiverFailure_) std::rethrow_exception(receiverFailure_);
    if (exchangeTimedOut_) throw HttpTransportError(HttpFault::timedOut, stage_);
    if (openTimedOut_) throw HttpTransportError(HttpFault::openTimedOut, stage_);
    if (*done_ == CURLE_OK) co_return;
    throw HttpTransportError(faultOf(*done_, systemError()), stage_);
  }

 private:
  struct Notifiers {
    std::unique_ptr<QSocketNotifier> read;
    std::unique_ptr<QSocketNotifier> write;

    void release() {
      for (auto* notifier : {&read, &write}) {
        if (!*notifier) continue;
        // It may be the one whose signal is being handled.
        (*notifier)->setEnabled(false);
        notifier->release()->deleteLater();
      }
    }
  };

  [[nodiscard]] bool cancelled() const { return cancel_ && cancel_->cancelled(); }

  void configure(const HttpRequest& request) {
    const auto set = [this](CURLoption option, auto value) {
      if (curl_easy_setopt(easy_.get(), option, value) != CURLE_OK) {
        throw std::runtime_error("libcurl refused an option");
      }
    };
    if (request.plainLoopback) {
      // curl connects to the URL exactly as checked, not to a second reading of its text.
      set(CURLOPT_CURLU, url_.get());
      set(CURLOPT_PROTOCOLS_STR, "http");
    } else {
      set(CURLOPT_URL, request.url.c_str());
      set(CURLOPT_PROTOCOLS_STR, "https");
      if (authorityFolderSuffices()) set(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
    }
    set(CURLOPT_HTTP_VERSION, long{CURL_HTTP_VERSION_1_1});
    set(CURLOPT_FOLLOWLOCATION, 0L);
    // One exchange, one connection: a connection that dies before its reply is never reused
    // for a silent second attempt.
    set(CURLOPT_FRESH_CONNECT, 1L);
    set(CURLOPT_FORBID_REUSE, 1L);
    set(CURLOPT_PROXY, "");
    set(CURLOPT_NOPROXY, "*");
    set(CURLOPT_NOSIGNAL, 1L);
    // A name lookup cannot be abandoned, only left to finish on its own: without this, ending
    // an exchange whose lookup hangs (dead DNS servers) waits for it, and so does the window.
    set(CURLOPT_QUICK_EXIT, 1L);
    // Schannel checks revocation and fails the handshake when the authority's revocation server
    // cannot be reached, which is common where this client is used; then it only checks what it
    // can. Other TLS back ends ignore the bit.
    set(CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
    set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connectTimeout.count()));
    set(CURLOPT_USERAGENT, request.userAgent.c_str());
    if (!request.extraCaCertificates.isEmpty()) {
      QByteArray pem;
      for (const QSslCertificate& certificate : request.extraCaCertificates)
        pem += certificate.toPem();
      // Copied by curl; the system's authorities stay trusted through its certificate folder.
      curl_blob blob{pem.data(), static_cast<std::size_t>(pem.size()), CURL_BLOB_COPY};
      set(CURLOPT_CAINFO_BLOB, &blob);
    }

    for (const std::string& header : request.headers)
      appendHeader(header);
    // curl would hold back a larger body for a "100 Continue".
    appendHeader("Expect:");
    set(CURLOPT_HTTPHEADER, headers_.get());

    if (request.body) {
      set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
      set(CURLOPT_COPYPOSTFIELDS, request.body->c_str());
    }
    if (request.method == "GET" && !request.body) {
      set(CURLOPT_HTTPGET, 1L);
    } else if (request.method != "POST") {
      set(CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }

    set(CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
    set(CURLOPT_HEADERDATA, this);
    set(CURLOPT_WRITEFUNCTION, &Transfer::onBody);
    set(CURLOPT_WRITEDATA, this);
    // The debug hook is how curl tells that the request has gone out; nothing is printed.
    set(CURLOPT_DEBUGFUNCTION, &Transfer::onDebug);
    set(CURLOPT_DEBUGDATA, this);
    set(CURLOPT_VERBOSE, 1L);

    curl_multi_setopt(multi_.get(), CURLMOPT_SOCKETFUNCTION, &Transfer::onSocket);
    curl_multi_setopt(multi_.get(), CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi_.get(), CURLMOPT_TIMERFUNCTION, &Transfer::onTimer);
    curl_multi_setopt(multi_.get(), CURLMOPT_TIMERDATA, this);
  }

  // The parsed URL when it is plain http to 127.0.0.1 with no user part; throws otherwise.
  static CURLU* loopbackUrl(const std::string& text) {
    std::unique_ptr<CURLU, UrlDeleter> owned(curl_url());
    CURLU* url = owned.get();
    if (url == nullptr) throw std::bad_alloc();
    const auto part = [url](CURLUPart which) {
      char* value = nullptr;
      if (curl_url_get(url, which, &value, 0) != CURLUE_OK) return std::string();
      std::string copy(value);
      curl_free(value);
      return copy;
    };
    if (curl_url_set(url, CURLUPART_URL, text.c_str(), CURLU_DISALLOW_USER) != CURLUE_OK ||
        part(CURLUPART_SCHEME) != "http" || part(CURLUPART_HOST) != "127.0.0.1") {
      throw std::invalid_argument("plain http is for 127.0.0.1 only");
    }
    return owned.release();
  }

  void appendHeader(const std::string& header) {
    curl_slist* appended = curl_slist_append(headers_.get(), header.c_str());
    if (appended == nullptr) throw std::bad_alloc();
    // The list grows at its end; its head stays the same once it exists.
    (void)headers_.release();
    headers_.reset(appended);
  }

  void arm(QTimer& timer, std::chrono::milliseconds limit, bool& flag) {
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, &context_, [this, &flag] {
      flag = true;
      wakeup_.wake();
    });
    timer.start(limit);
  }

  void act(curl_socket_t socket, int events) {
    int running = 0;
    (void)curl_multi_socket_action(multi_.get(), socket, events, &running);
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_.get(), &queued)) {
      if (message->msg != CURLMSG_DONE) continue;
      done_ = message->data.result;
      curlTimer_.stop();
      exchangeTimer_.stop();
      openTimer_.stop();
      wakeup_.wake();
    }
  }

  void watch(curl_socket_t socket, int what) {
    if (what == CURL_POLL_REMOVE) {
      const auto found = sockets_.find(socket);
      if (found == sockets_.end()) return;
      found->second.release();
      sockets_.erase(found);
      return;
    }
    Notifiers& notifiers = sockets_[socket];
    const auto ensure = [&](std::unique_ptr<QSocketNotifier>& notifier, QSocketNotifier::Type type,
                            int event, bool wanted) {
      if (!wanted) {
        if (notifier) notifier->setEnabled(false);
        return;
      }
      if (!notifier) {
        notifier = std::make_unique<QSocketNotifier>(static_cast<qintptr>(socket), type);
        QObject::connect(notifier.get(), &QSocketNotifier::activated, &context_,
                         [this, socket, event] { act(socket, event); });
      }
      notifier->setEnabled(true);
    };
    ensure(notifiers.read, QSocketNotifier::Read, CURL_CSELECT_IN,
           what == CURL_POLL_IN || what == CURL_POLL_INOUT);
    ensure(notifiers.write, QSocketNotifier::Write, CURL_CSELECT_OUT,
           what == CURL_POLL_OUT || what == CURL_POLL_INOUT);
  }

  static int onSocket(CURL*, curl_socket_t socket, int what, void* self, void*) {
    static_cast<Transfer*>(self)->watch(socket, what);
    return 0;
  }

  static int onTimer(CURLM*, long timeoutMs, void* self) {
    auto* transfer = static_cast<Transfer*>(self);
    // Never from inside this callback: the timer fires on a later turn even at 0.
    if (timeoutMs < 0) {
      transfer->curlTimer_.stop();
    } else {
      transfer->curlTimer_.start(static_cast<int>(std::min<long>(timeoutMs, 1'000'000)));
    }
    return 0;
  }

  static int onDebug(CURL*, curl_infotype type, char*, size_t, void* self) {
    auto* transfer = static_cast<Transfer*>(self);
    if (type == CURLINFO_HEADER_OUT && transfer->stage_ == HttpStage::connecting) {
      transfer->stage_ = HttpStage::waiting;
      transfer->openTimer_.stop();
      transfer->errnoBeforeSending_ = transfer->curlErrno();
    }
    return 0;
  }

  static size_t onHeader(char* data, size_t size, size_t count, void* self) {
    auto* transfer = static_cast<Transfer*>(self);
    const std::size_t length = size * count;
    return transfer->header(std::string_view(data, length)) ? length : 0;
  }

  static size_t onBody(char* data, size_t size, size_t count, void* self) {
    auto* transfer = static_cast<Transfer*>(self);
    const std::size_t length = size * count;
    return transfer->deliver(std::string_view(data, length)) ? length : CURL_WRITEFUNC_ERROR;
  }

  // One line of a reply head; false ends the exchange.
  bool header(std::string_view line) {
    headerBytes_ += line.size();
    if (headerBytes_ > kMaxHeaderBytes) return false;
    // Trailers after a chunked body: nothing here reads them.
    if (stage_ == HttpStage::receiving) return true;
    if (line.starts_with("HTTP/")) {
      head_ = HttpHead{};
      return true;
    }
    // Only an empty line ends a head; one of white space is no line of it at all.
    if (line != "\r\n" && line != "\n") {
      const auto colon = line.find(':');
      if (colon == std::string_view::npos) return true;
      head_.headers.emplace_back(lowered(trimmed(line.substr(0, colon))),
                                 std::string(trimmed(line.substr(colon + 1))));
      return true;
    }
    long status = 0;
    (void)curl_easy_getinfo(easy_.get(), CURLINFO_RESPONSE_CODE, &status);
    if (status < 200) return true;  // an interim head; the real one follows
    head_.status = static_cast<int>(status);
    stage_ = HttpStage::receiving;
    return pass([this] { receiver_.head(head_); });
  }

  [[nodiscard]] long curlErrno() const {
    long value = 0;
    (void)curl_easy_getinfo(easy_.get(), CURLINFO_OS_ERRNO, &value);
    return value;
  }

  // The system's error for the connection that carried the request. curl keeps the error of a
  // failed attempt (an unreachable IPv6 address tried first) for the rest of the transfer, so
  // a value unchanged since the request went out belongs to another connection.
  [[nodiscard]] long systemError() const {
    const long value = curlErrno();
    if (errnoBeforeSending_ && value == *errnoBeforeSending_) return 0;
    return value;
  }

  bool deliver(std::string_view bytes) {
    // Body bytes only follow a complete final head.
    if (stage_ != HttpStage::receiving) return false;
    return pass([this, bytes] { receiver_.body(bytes); });
  }

  // Runs a receiver step; its exception is kept for the awaiting coroutine, never thrown
  // through curl.
  template <typename Step>
  bool pass(Step step) {
    try {
      step();
      return true;
    } catch (...) {
      receiverFailure_ = std::current_exception();
      wakeup_.wake();
      return false;
    }
  }

  HttpReceiver& receiver_;
  std::shared_ptr<HttpCancel> cancel_;
  std::unique_ptr<CURLU, UrlDeleter> url_;
  std::unique_ptr<CURLM, MultiDeleter> multi_;
  std::unique_ptr<CURL, EasyDeleter> easy_;
  std::unique_ptr<curl_slist, SlistDeleter> headers_;
  bool added_ = false;
  std::size_t headerBytes_ = 0;
  std::optional<long> errnoBeforeSending_;
  std::map<curl_socket_t, Notifiers> sockets_;
  QTimer curlTimer_;
  QTimer openTimer_;
  QTimer exchangeTimer_;
  bool openTimedOut_ = false;
  bool exchangeTimedOut_ = false;
  std::optional<CURLcode> done_;
  std::exception_ptr receiverFailure_;
  HttpStage stage_ = HttpStage::connecting;
  HttpHead head_;
  Wakeup wakeup_;
  // Owns every connection above, so none outlives the transfer.
  QObject context_;
};

}  // namespace

void HttpCancel::cancel() {
  if (cancelled_) return;
  cancelled_ = true;
  if (hook_) hook_();
}

std::optional<std::string_view> HttpHead::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (key == name) return value;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> HttpHead::contentLength() const {
  const auto text = header("content-length");
  if (!text || text->empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
  if (error == std::errc::result_out_of_range) return UINT64_MAX;
  if (error != std::errc() || end != text->data() + text->size()) return std::nullopt;
  return value;
}

QCoro::Task<void> exchange(HttpRequest request, HttpReceiver receiver) {
  Transfer transfer(request, receiver);
  co_await transfer.run();
}

}  // namespace kuvo
