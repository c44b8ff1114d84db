/*
 * Serves one HTTPS request per connection on the loopback address, answering from the demo
 * service, an injected fault or the control API. A connection goes from Listener to accept(),
 * which feeds a reader until the request is complete; dispatch() then picks the source of the
 * answer, and send(), stall() or stream() writes it. Control requests and the public setters
 * change the same fault queue, handshake counter and demo account that later requests see. The
 * constructor loads the certificate and listen() must succeed before any of this runs. All of it
 * is driven by Qt signals and timers, most of them tied to the socket so that they end with it.
 */
#include "service_sim.h"

#include <algorithm>
#include <initializer_list>
#include <string>
#include <utility>

#include <QFile>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTimer>

#include <nlohmann/json.hpp>

#ifdef Q_OS_WIN
#include <winsock2.h>
#else
#include <sys/socket.h>
#endif

namespace kuvo::sim {
namespace {

using Json = nlohmann::ordered_json;

HttpResponse refused(const std::string& problem) {
  return HttpResponse::error(400, "invalid_request", QByteArray::fromStdString(problem));
}

// The name of the first member outside the allowed ones, or empty.
std::string unknownMember(const Json& body, std::initializer_list<const char*> allowed) {
  // Lets control actions refuse a misspelled member instead of ignoring it: with only "count"
  // allowed, {"cuont": 3} yields "cuont".
  for (const auto& item : body.items()) {
    const std::string& key = item.key();
    if (std::none_of(allowed.begin(), allowed.end(),
                     [&](const char* name) { return key == name; })) {
      return key;
    }
  }
  return {};
}

// The server that lets the sim take a connection before the TLS handshake starts.
class Listener : public QSslServer {
 public:
  using QSslServer::QSslServer;
  std::function<bool(qintptr)> intercept;  // true: the connection is taken

 protected:
  void incomingConnection(qintptr descriptor) override {
    // Once intercept returns true the descriptor belongs to its socket; passing it on as well
    // would put two sockets on one connection.
    if (intercept && intercept(descriptor)) return;
    QSslServer::incomingConnection(descriptor);
  }
};

// With a zero linger time, closing makes the kernel send RST rather than FIN.
void resetConnection(QAbstractSocket* socket) {
  const qintptr descriptor = socket->socketDescriptor();
  // The descriptor is -1 once the socket is closed, and there is no option to set then. The option
  // must be in place before abort(), which does the closing.
  if (descriptor != -1) {
    const linger option{1, 0};
#ifdef Q_OS_WIN
    ::setsockopt(static_cast<SOCKET>(descriptor), SOL_SOCKET, SO_LINGER,
                 reinterpret_cast<const char*>(&option), sizeof option);
#else
    ::setsockopt(static_cast<int>(descriptor), SOL_SOCKET, SO_LINGER, &option, sizeof option);
#endif
  }
  socket->abort();
}

// Written bytes not yet handed to the kernel: a TLS socket holds them twice, plain and sealed.
qint64 unsent(QTcpSocket* socket) {
  const auto* tls = qobject_cast<QSslSocket*>(socket);
  // Zero means that everything has left Qt, not that the client has received it.
  return socket->bytesToWrite() + (tls != nullptr ? tls->encryptedBytesToWrite() : 0);
}

// Calls back whenever the socket has handed written bytes to the kernel.
template <typename Callback>
void onHandedOver(QTcpSocket* socket, Callback callback) {
  // The socket is also the context object, so the callback is dropped with it and may capture the
  // socket pointer.
  if (auto* tls = qobject_cast<QSslSocket*>(socket)) {
    QObject::connect(tls, &QSslSocket::encryptedBytesWritten, socket, callback);
  } else {
    QObject::connect(socket, &QTcpSocket::bytesWritten, socket, callback);
  }
}

// A reset drops what is still in Qt's buffers, so it waits until those are empty.
void resetOnceHandedOver(QTcpSocket* socket) {
  onHandedOver(socket, [socket] {
    if (unsent(socket) > 0) return;
    // Not from inside the socket's own signal.
    QTimer::singleShot(0, socket, [socket] { resetConnection(socket); });
  });
}

HttpResponse faultResponse(const Fault& fault) {
  // act() comes here only for a fault with a status or a body. A body wins over a code and is sent
  // as it stands: status 503 with both gives 503 and the raw body. A body without a status goes
  // out as 200, and a status alone gives an empty answer.
  const int status = fault.status.value_or(200);
  if (fault.body) {
    HttpResponse response;
    response.status = status;
    response.headers.emplace_back("Content-Type", "application/json; charset=utf-8");
    response.body = *fault.body;
    return response;
  }
  if (!fault.code.isEmpty()) {
    return HttpResponse::error(status, fault.code,
                               fault.message.isEmpty() ? "Injected failure." : fault.message);
  }
  HttpResponse response;
  response.status = status;
  return response;
}

}  // namespace

ServiceSim::ServiceSim(QObject* parent) : ServiceSim(Options{}, parent) {}

ServiceSim::ServiceSim(Options options, QObject* parent)
    : QObject(parent),
      service_(std::move(options.email), std::move(options.password)),
      server_(new Listener(this)),
      certificateDir_(std::move(options.certificateDir)) {
  // The cast holds because the initialiser list creates server_ as a Listener. The constructor
  // reports failure through error_ and leaves certificatesLoaded_ false, which makes listen()
  // refuse.
  static_cast<Listener*>(server_)->intercept = [this](qintptr descriptor) {
    return interceptHandshake(descriptor);
  };
  QFile certificate(certificateDir_ + "/server.pem");
  QFile key(certificateDir_ + "/server.key");
  if (!certificate.open(QIODevice::ReadOnly) || !key.open(QIODevice::ReadOnly)) {
    error_ = "cannot read server.pem and server.key in " + certificateDir_;
    return;
  }
  QSslConfiguration config = QSslConfiguration::defaultConfiguration();
  config.setLocalCertificate(QSslCertificate(certificate.readAll()));
  // The key must be RSA; another kind does not load and ends in the null check below.
  config.setPrivateKey(QSslKey(key.readAll(), QSsl::Rsa));
  config.setPeerVerifyMode(QSslSocket::VerifyNone);
  config.setProtocol(QSsl::TlsV1_2OrLater);
  // Unreadable PEM data gives null objects rather than an error, so it has to be looked for here.
  if (config.localCertificate().isNull() || config.privateKey().isNull()) {
    error_ = "server.pem or server.key in " + certificateDir_ + " is not usable";
    return;
  }
  server_->setSslConfiguration(config);
  // The signal comes after the TLS handshake, so accept() sees only encrypted connections.
  connect(server_, &QSslServer::pendingConnectionAvailable, this, &ServiceSim::accept);
  certificatesLoaded_ = true;
}

ServiceSim::~ServiceSim() = default;

QString ServiceSim::defaultCertificateDir() {
  return QStringLiteral(KUVO_SIM_CERT_DIR);
}

bool ServiceSim::listen(quint16 port) {
  // Returns without touching error_, which still holds the constructor's reason.
  if (!certificatesLoaded_) return false;
  if (!server_->listen(QHostAddress::LocalHost, port)) {
    error_ = server_->errorString();
    return false;
  }
  // Only now is the port known: with port 0 the system picks it during listen().
  service_.setAuthority(authority().toUtf8());
  return true;
}

quint16 ServiceSim::port() const {
  return server_->serverPort();
}

QString ServiceSim::authority() const {
  return QStringLiteral("127.0.0.1:%1").arg(port());
}

QUrl ServiceSim::url(const QString& path) const {
  return QUrl(QStringLiteral("https://%1%2").arg(authority(), path));
}

QString ServiceSim::caFile() const {
  return certificateDir_ + "/ca.pem";
}

void ServiceSim::reset() {
  // The observer and openConnections_ stay. Sockets that are still open lower that count when they
  // are destroyed, so zeroing it here would make it negative.
  service_.reset();
  faults_.clear();
  served_.clear();
  pendingHandshakeResets_ = 0;
  handshakeResets_ = 0;
}

bool ServiceSim::interceptHandshake(qintptr descriptor) {
  // Any new connection uses up a pending reset, including one meant to carry a control request.
  if (pendingHandshakeResets_ == 0) return false;
  auto* socket = new QTcpSocket(this);
  // On failure the descriptor is still the caller's, so false sends it down the normal TLS path
  // and the pending count is not spent.
  if (!socket->setSocketDescriptor(descriptor)) {
    delete socket;
    return false;
  }
  // Spent when the connection is taken, while handshakeResets_ grows only at the reset itself.
  // With 2 pending, a client that connects and stays silent leaves 1 pending and 0 resets; the
  // timer drops it after 30 seconds, uncounted.
  --pendingHandshakeResets_;
  connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
  QTimer::singleShot(kIdleTimeout, socket, &QTcpSocket::abort);
  // The first bytes are the client's hello; the server never answers it.
  connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
    // Disconnected first so that further bytes cannot count the same connection twice.
    disconnect(socket, &QTcpSocket::readyRead, this, nullptr);
    ++handshakeResets_;
    resetConnection(socket);
  });
  return true;
}

void ServiceSim::accept() {
  while (QTcpSocket* socket = server_->nextPendingConnection()) {
    ++openConnections_;
    // Tied to destruction rather than disconnection, so the count drops only when the socket
    // object is really gone.
    connect(socket, &QObject::destroyed, this, [this] { --openConnections_; });
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    // A client that connects and never finishes its request does not hold a socket forever.
    auto* idle = new QTimer(socket);
    idle->setSingleShot(true);
    connect(idle, &QTimer::timeout, socket, &QTcpSocket::abort);
    // Not restarted by later reads: the 30 seconds cover the whole request, not the gap between
    // two pieces.
    idle->start(kIdleTimeout);

    // The lambda below is copied into the connection and also called directly; the shared pointer
    // keeps both copies on one parser state.
    auto reader = std::make_shared<HttpRequestReader>(kMaxBodyBytes);
    const auto read = [this, socket, reader, idle] {
      const HttpRequestReader::State state = reader->feed(socket->readAll());
      if (state == HttpRequestReader::State::incomplete) return;
      // From here on the request is settled. Reading stops because a connection carries one
      // request, and the idle timer stops so that it cannot cut off a long injected delay or a
      // stalled answer.
      disconnect(socket, &QTcpSocket::readyRead, this, nullptr);
      idle->stop();
      if (state == HttpRequestReader::State::complete) {
        dispatch(socket, reader->request());
        return;
      }
      const int status = reader->failureStatus();
      const HttpResponse refusal =
          status == 413 ? HttpResponse::error(413, "request_too_large", "The body is over 64 KiB.")
          : status == 431 ? HttpResponse::error(431, "request_header_too_large",
                                                "The request head is too large.")
                          : HttpResponse::error(400, "invalid_request", "Malformed request.");
      send(socket, reader->request(), refusal, Ending::linger);
    };
    connect(socket, &QTcpSocket::readyRead, this, read);
    // Bytes that arrived before the connection to readyRead raise no new signal, so they are read
    // here.
    if (socket->bytesAvailable() > 0) read();
  }
}

std::optional<Fault> ServiceSim::takeFault(const HttpRequest& request) {
  // The oldest matching fault wins, so a later one for the same path waits until it is used up.
  const auto found = std::find_if(faults_.begin(), faults_.end(), [&](const Fault& fault) {
    return fault.matches(request.method, request.path);
  });
  if (found == faults_.end()) return std::nullopt;
  // Copied before the erase, which invalidates found. With times 2, the first match lowers it to 1
  // and the second erases the entry; a times of 0 is never counted down and stays until the faults
  // are cleared.
  Fault fault = *found;
  if (found->times > 0 && --found->times == 0) faults_.erase(found);
  return fault;
}

void ServiceSim::dispatch(QTcpSocket* socket, const HttpRequest& request) {
  // Handled before the faults, so a fault that matches every path cannot lock out the control API
  // or be spent by it.
  if (request.path.startsWith("/_sim/")) {
    send(socket, request, control(request));
    return;
  }
  std::optional<Fault> fault = takeFault(request);
  if (!fault) {
    send(socket, request, service_.handle(request));
    return;
  }
  if (fault->delay.count() == 0) {
    act(socket, request, *fault);
    return;
  }
  // Tied to the socket: a client that gives up first cancels the answer, and the request is
  // logged as dropped.
  auto answered = std::make_shared<bool>(false);
  QTimer::singleShot(fault->delay, socket,
                     [this, socket, request, answered, fault = std::move(*fault)] {
                       *answered = true;
                       act(socket, request, fault);
                     });
  connect(socket, &QObject::destroyed, this, [this, request, answered] {
    if (!*answered) record(request, 0);
  });
}

void ServiceSim::act(QTcpSocket* socket, const HttpRequest& request, const Fault& fault) {
  // Close wins over reset. A reset combined with truncate goes on, since half an answer has to be
  // sent first. On this early way out the demo service never handles the request, so its state
  // does not change.
  if (fault.close || (fault.reset && !fault.truncate)) {
    record(request, 0);
    if (fault.close) {
      socket->disconnectFromHost();
    } else {
      resetConnection(socket);
    }
    return;
  }
  // Made now rather than when the request came, so it reflects the state after a delay.
  HttpResponse response =
      fault.status || fault.body ? faultResponse(fault) : service_.handle(request);
  // Applies to the service's own answer too, so a fault may add just this header. Of the endings
  // below, a stall wins over an undeclared length, and that over truncation.
  if (fault.retryAfter) response.setHeader("Retry-After", *fault.retryAfter);
  if (fault.stallLength) {
    stall(socket, request, response, *fault.stallLength);
  } else if (fault.undeclaredLength) {
    stream(socket, request, response, *fault.undeclaredLength);
  } else {
    send(socket, request, response,
         !fault.truncate ? Ending::close
         : fault.reset   ? Ending::truncateReset
                         : Ending::truncate);
  }
}

void ServiceSim::send(QTcpSocket* socket, const HttpRequest& request, const HttpResponse& response,
                      Ending ending) {
  // Logged before writing, so the entry shows the status chosen, not whether the client received
  // all of it.
  record(request, response.status);
  if (ending == Ending::truncate || ending == Ending::truncateReset) {
    const qsizetype sent = response.body.size() / 2;
    // The declared length must exceed what is sent, or the answer would look complete. A body of
    // 11 bytes declares 11 and sends 5; an empty one declares 1 and sends 0.
    const qsizetype declared = std::max(response.body.size(), sent + 1);
    socket->write(response.head(service_.now(), declared) + response.body.left(sent));
    if (ending == Ending::truncate) {
      // Closes only after the pending writes are out, whereas a reset would discard them and so
      // has to wait for the hand-over.
      socket->disconnectFromHost();
    } else {
      resetOnceHandedOver(socket);
    }
    return;
  }
  socket->write(response.head(service_.now()) + response.body);
  if (ending == Ending::close) {
    socket->disconnectFromHost();
    return;
  }
  // Refused mid-upload: swallow what still arrives for a while, as web servers do; closing with
  // unread bytes would reset the connection before the client has read the refusal.
  connect(socket, &QTcpSocket::readyRead, socket, [socket] { socket->readAll(); });
  // The time runs from the refusal and is not extended by further data.
  QTimer::singleShot(kLinger, socket, [socket] { socket->disconnectFromHost(); });
}

void ServiceSim::stall(QTcpSocket* socket, const HttpRequest& request, const HttpResponse& response,
                       std::int64_t declaredLength) {
  record(request, response.status);
  // Only the head goes out; the response's own body is never sent, so the client waits for bytes
  // that do not come until it leaves or kStallLinger runs out.
  socket->write(response.head(service_.now(), declaredLength));
  // Reading on lets the socket notice the client leave; it is deleted then.
  connect(socket, &QTcpSocket::readyRead, socket, [socket] { socket->readAll(); });
  QTimer::singleShot(kStallLinger, socket, [socket] { socket->disconnectFromHost(); });
}

void ServiceSim::stream(QTcpSocket* socket, const HttpRequest& request,
                        const HttpResponse& response, std::int64_t bodyLength) {
  record(request, response.status);
  socket->write(response.head(service_.now(), HttpResponse::kUndeclared));
  // A chunk at a time, as the client takes them: the whole body never sits in memory, and a
  // client that leaves ends it.
  constexpr qsizetype kChunk = 64 * 1024;
  constexpr qint64 kWindow = 4 * kChunk;
  struct Progress {
    QByteArray start;  // the answer's own body, before the padding
    std::int64_t left = 0;
  };
  // The length is raised to the size of the answer's own body, so that body is never cut: asked
  // for 10 with a body of 300, it sends 300.
  auto progress = std::make_shared<Progress>(
      Progress{response.body, std::max<std::int64_t>(bodyLength, response.body.size())});
  const auto pump = [socket, progress] {
    // Stops at 256 KiB unsent and resumes when the socket hands bytes over. A length of 150000
    // goes out as 65536, 65536 and 18928 bytes.
    while (progress->left > 0 && socket->state() == QAbstractSocket::ConnectedState &&
           unsent(socket) < kWindow) {
      const auto size = static_cast<qsizetype>(std::min<std::int64_t>(kChunk, progress->left));
      QByteArray chunk = progress->start.left(size);
      progress->start.remove(0, chunk.size());
      // Spaces fill the chunk once the real body is used up; after a JSON document they are plain
      // white space, so it still parses.
      chunk += QByteArray(size - chunk.size(), ' ');
      socket->write(chunk);
      progress->left -= size;
      // No length was declared, so closing the connection is what marks the end of the body.
      if (progress->left == 0) socket->disconnectFromHost();
    }
  };
  onHandedOver(socket, pump);
  pump();
}

void ServiceSim::record(const HttpRequest& request, int status) {
  // The path is redacted before it is stored, so neither the log nor the observer sees the token.
  // The observer gets a reference into served_, valid only until that vector next changes.
  served_.push_back(Served{request.method, service_.redacted(request.path), status});
  if (observer_) observer_(served_.back());
}

HttpResponse ServiceSim::control(const HttpRequest& request) {
  // The rest of the path must match an action exactly. The method and the body are checked before
  // the name, so an unknown action gives 404 only for a POST with an acceptable body. Each action
  // validates all its members before it changes anything, so a refused request has no partial
  // effect.
  const QByteArray action = request.path.mid(QByteArrayView("/_sim/").size());
  if (action == "requests") {
    if (request.method != "GET") return HttpResponse::error(405, "method_not_allowed", "GET only.");
    Json list = Json::array();
    // send() logs a request after control() has built the answer, so this list lacks the request
    // that asked for it.
    for (const Served& entry : served_) {
      list.push_back({{"method", entry.method.toStdString()},
                      {"path", entry.path.toStdString()},
                      {"status", entry.status}});
    }
    return HttpResponse::json(200, {{"requests", list}, {"handshakeResets", handshakeResets()}});
  }
  if (request.method != "POST") return HttpResponse::error(405, "method_not_allowed", "POST only.");
  // An empty body counts as an empty object, so actions without members need none. The final false
  // makes the parser return a discarded value instead of throwing.
  const Json body = request.body.isEmpty()
                        ? Json::object()
                        : Json::parse(request.body.begin(), request.body.end(), nullptr, false);
  if (body.is_discarded() || !body.is_object()) return refused("the body must be a JSON object");

  if (action == "faults") {
    std::string problem;
    std::optional<Fault> fault = Fault::fromJson(body, problem);
    if (!fault) return refused(problem);
    addFault(std::move(*fault));
    // The size counts all queued faults, not just the new one.
    return HttpResponse::json(200, {{"faults", faults_.size()}});
  }
  if (action == "handshake-resets") {
    if (const std::string key = unknownMember(body, {"count"}); !key.empty()) {
      return refused("unknown member " + key);
    }
    // Presence is tested first because at() throws on a missing member. The upper limit also makes
    // the later conversion to int exact.
    if (!body.contains("count") || !body.at("count").is_number_integer() ||
        body.at("count").get<std::int64_t>() < 0 ||
        body.at("count").get<std::int64_t>() > 1000000) {
      return refused("count must be an integer from 0 to 1000000");
    }
    // Replaces the pending count rather than adding to it: 5 pending and a count of 2 leave 2, and
    // 0 disarms it.
    resetHandshakes(body.at("count").get<int>());
    return HttpResponse::json(200, {{"pending", pendingHandshakeResets_}});
  }
  if (action == "reset") {
    // The log is emptied before send() records this request, so the new log starts with the reset
    // itself.
    reset();
    return HttpResponse::json(200, {{"reset", true}});
  }
  if (action == "sessions/expire") return HttpResponse::json(200, {{"expired", expireSessions()}});
  if (action == "subscription/rotate") {
    rotateSubscriptionToken();
    return HttpResponse::json(200, {{"rotated", true}});
  }
  if (action == "entitlement") {
    if (const std::string key = unknownMember(body, {"state", "id", "expiresAt"}); !key.empty()) {
      return refused("unknown member " + key);
    }
    std::optional<PlanState> state;
    if (body.contains("state")) {
      if (body.at("state").is_string()) {
        state = planStateFromText(QByteArray::fromStdString(body.at("state").get<std::string>()));
      }
      // A value that is not text and an unknown word both leave state empty, so one check covers
      // them.
      if (!state) {
        return refused("state is one of active, pending, expired, revoked, exhausted, none");
      }
    }
    if (body.contains("id") &&
        (!body.at("id").is_string() || body.at("id").get<std::string>().empty())) {
      return refused("id must be non-empty text");
    }
    QDateTime expiresAt;
    if (body.contains("expiresAt")) {
      if (body.at("expiresAt").is_string()) {
        expiresAt = QDateTime::fromString(
            QString::fromStdString(body.at("expiresAt").get<std::string>()), Qt::ISODateWithMs);
      }
      if (!expiresAt.isValid()) return refused("expiresAt must be an ISO-8601 date-time");
    }
    if (body.contains("id")) {
      setEntitlementId(QString::fromStdString(body.at("id").get<std::string>()));
    }
    // An expiry that was given but invalid has been refused above, so an invalid value here means
    // it was omitted and the current one stays.
    if (expiresAt.isValid()) setEntitlementExpiry(expiresAt);
    if (state) setPlanState(*state);
    // Echoes the requested text; the state is not read back from the service.
    return HttpResponse::json(200, {{"state", body.value("state", "unchanged")}});
  }
  if (action == "usage") {
    if (const std::string key = unknownMember(body, {"usedBytes", "quotaBytes"}); !key.empty()) {
      return refused("unknown member " + key);
    }
    // Call it only for a member that is present, since at() throws otherwise; the conditions below
    // test that first.
    const auto count = [&](const char* key) {
      return body.at(key).is_number_integer() && body.at(key).get<std::int64_t>() >= 0;
    };
    if (!body.contains("usedBytes") || !count("usedBytes") ||
        (body.contains("quotaBytes") && !count("quotaBytes"))) {
      return refused("usedBytes (and quotaBytes) must be integers >= 0");
    }
    std::optional<std::int64_t> quota;
    if (body.contains("quotaBytes")) quota = body.at("quotaBytes").get<std::int64_t>();
    setUsage(body.at("usedBytes").get<std::int64_t>(), quota);
    return HttpResponse::json(200, {{"usedBytes", usedBytes()}});
  }
  if (action == "manifest") {
    if (const std::string key = unknownMember(body, {"enabled", "version"}); !key.empty()) {
      return refused("unknown member " + key);
    }
    if ((body.contains("enabled") && !body.at("enabled").is_boolean()) ||
        (body.contains("version") && !body.at("version").is_string())) {
      return refused("enabled must be a boolean and version text");
    }
    // Both members are optional and independent, so an empty object is accepted and changes
    // nothing.
    if (body.contains("enabled")) setManifestEnabled(body.at("enabled").get<bool>());
    if (body.contains("version")) {
      setManifestVersion(QString::fromStdString(body.at("version").get<std::string>()));
    }
    return HttpResponse::json(200, {{"manifest", "updated"}});
  }
  if (action == "clock") {
    if (const std::string key = unknownMember(body, {"offsetSeconds"}); !key.empty()) {
      return refused("unknown member " + key);
    }
    if (!body.contains("offsetSeconds") || !body.at("offsetSeconds").is_number_integer()) {
      return refused("offsetSeconds must be an integer");
    }
    // Negative offsets are accepted: -3600 asks for a clock one hour back.
    setClockOffset(std::chrono::seconds(body.at("offsetSeconds").get<std::int64_t>()));
    return HttpResponse::json(200, {{"offsetSeconds", body.at("offsetSeconds")}});
  }
  return HttpResponse::error(404, "not_found", "No such control.");
}

}  // namespace kuvo::sim
