#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <qcoro/qcorotask.h>
#include <QList>
#include <QSslCertificate>

namespace kuvo {

// Where an exchange is, in the order a request passes the stages.
enum class HttpStage {
  connecting,  // resolving, connecting, the TLS handshake and sending the request
  waiting,     // the request is sent; no reply head yet
  receiving,   // the reply head has arrived; its body is being read
};

// How an exchange failed below HTTP.
enum class HttpFault {
  openTimedOut,  // the connect limit, or the open limit (until the request was sent)
  timedOut,      // the limit of the whole exchange
  tls,           // the TLS handshake: certificate, protocol, or the connection dropped inside it
  network,       // name resolution, a refused connection, a reset (the system reported an error)
  protocol,      // a reply closed early (cleanly) or malformed
};

class HttpTransportError : public std::exception {
 public:
  HttpTransportError(HttpFault fault, HttpStage stage) : fault_(fault), stage_(stage) {}

  [[nodiscard]] HttpFault fault() const { return fault_; }
  [[nodiscard]] HttpStage stage() const { return stage_; }
  [[nodiscard]] const char* what() const noexcept override { return "HTTP transport failure"; }

 private:
  HttpFault fault_;
  HttpStage stage_;
};

// Ends a running exchange from outside. After cancel() the exchange closes its connection and
// fails with HttpCancelled on a later turn of the event loop, or at once if it has not begun.
// Shared by the caller and the exchange, so either may finish first.
class HttpCancel {
 public:
  void cancel();
  [[nodiscard]] bool cancelled() const { return cancelled_; }
  // For the exchange it is handed to: called on cancel(); an empty hook detaches.
  void setHook(std::function<void()> hook) { hook_ = std::move(hook); }

 private:
  bool cancelled_ = false;
  std::function<void()> hook_;
};

class HttpCancelled : public std::exception {
 public:
  [[nodiscard]] const char* what() const noexcept override { return "HTTP exchange cancelled"; }
};

// The final reply head (interim 1xx heads are skipped).
struct HttpHead {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case

  // The first header of that (lower-case) name, its value trimmed of spaces and tabs.
  [[nodiscard]] std::optional<std::string_view> header(std::string_view name) const;
  // The declared body length; none when absent or not a plain decimal number.
  [[nodiscard]] std::optional<std::uint64_t> contentLength() const;
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;  // https only, unless plainLoopback
  // Plain http to 127.0.0.1 and nowhere else: the local core's controller. Every other request
  // stays https only.
  bool plainLoopback = false;
  std::string userAgent;
  std::vector<std::string> headers;  // "name: value", sent as given
  std::optional<std::string> body;
  QList<QSslCertificate> extraCaCertificates;  // trusted besides the system's authorities
  std::chrono::milliseconds connectTimeout{10'000};
  std::chrono::milliseconds openTimeout{10'000};  // until the request has been sent
  // The limit of the whole exchange; none for a stream that lasts until it is cancelled.
  std::optional<std::chrono::milliseconds> exchangeTimeout{std::chrono::milliseconds(30'000)};
  std::shared_ptr<HttpCancel> cancel;
};

// What the caller does with the reply as it arrives. Either may throw to end the exchange at
// once; the exchange then fails with that exception.
struct HttpReceiver {
  std::function<void(const HttpHead&)> head;
  std::function<void(std::string_view)> body;
};

// One HTTP/1.1 exchange on a connection of its own, never reused and never retried, so one
// call is one request on the wire. Direct (no proxy), no redirect followed, bodies delivered as
// they arrive without any decoding. Runs on the calling thread's Qt event loop.
// Completes when the reply has ended; throws HttpTransportError for transport failures,
// HttpCancelled once cancelled, or what the receiver threw.
[[nodiscard]] QCoro::Task<void> exchange(HttpRequest request, HttpReceiver receiver);

}  // namespace kuvo
