/*
 * Listens on a loopback port, with or without TLS, and hands each complete request to the test's
 * handler, which writes the answer. accept() gives a new socket an entry in pending_, and read()
 * gathers bytes there until head and body are whole. It then drops the entry, records the request
 * and calls the handler, so a connection delivers one request at most. All of this is driven by Qt
 * signals and needs a running event loop.
 */
#include "scripted_server.h"

#include <sys/socket.h>

#include <QFile>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>

namespace kuvo::test {
namespace {

QByteArray readFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) qFatal("cannot read %s", qPrintable(path));
  return file.readAll();
}

QString certificateDir() {
  return QStringLiteral(KUVO_TEST_CA_DIR);
}

QByteArray reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 302:
      return "Found";
    case 304:
      return "Not Modified";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    default:
      return "Status";
  }
}

}  // namespace

// Port 0 lets the system choose, so several servers can run side by side; port() tells which one
// it became. With TLS, a connection is announced only after its handshake has succeeded.
ScriptedServer::ScriptedServer(Handler handler, Security security) : handler_(std::move(handler)) {
  if (security == Security::plain) {
    server_ = new QTcpServer(this);
    connect(server_, &QTcpServer::pendingConnectionAvailable, this, &ScriptedServer::accept);
  } else {
    const QString name = security == Security::trusted ? "server" : "untrusted";
    auto* tls = new QSslServer(this);
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setLocalCertificate(QSslCertificate(readFile(certificateDir() + "/" + name + ".pem")));
    config.setPrivateKey(QSslKey(readFile(certificateDir() + "/" + name + ".key"), QSsl::Rsa));
    config.setPeerVerifyMode(QSslSocket::VerifyNone);
    tls->setSslConfiguration(config);
    // A handshake the client refuses is the test's point, not an error of the server.
    connect(tls, &QSslServer::errorOccurred, this,
            [](QSslSocket*, QAbstractSocket::SocketError) {});
    connect(tls, &QTcpServer::pendingConnectionAvailable, this, &ScriptedServer::accept);
    server_ = tls;
  }
  if (!server_->listen(QHostAddress::LocalHost, 0)) qFatal("scripted server cannot listen");
}

ScriptedServer::~ScriptedServer() {
  // The sockets' handlers use members that die before QObject deletes the children.
  const auto sockets = findChildren<QTcpSocket*>(Qt::FindDirectChildrenOnly);
  // Deleting a socket that is still open can emit disconnected, and the lambda from accept() would
  // then reach into pending_.
  for (QTcpSocket* socket : sockets)
    socket->disconnect(this);
  qDeleteAll(sockets);
  delete server_;
}

quint16 ScriptedServer::port() const {
  return server_->serverPort();
}

QString ScriptedServer::authority() const {
  return QStringLiteral("127.0.0.1:%1").arg(port());
}

QUrl ScriptedServer::url(const QString& path) const {
  const bool tls = qobject_cast<QSslServer*>(server_) != nullptr;
  return QUrl(QStringLiteral("%1://%2%3").arg(tls ? "https" : "http", authority(), path));
}

QList<QSslCertificate> ScriptedServer::testCa() {
  return QSslCertificate::fromPath(testCaFile(), QSsl::Pem);
}

QString ScriptedServer::testCaFile() {
  return certificateDir() + "/ca.pem";
}

void ScriptedServer::reset(QAbstractSocket& socket) {
  // A zero linger turns the close into a reset.
  const linger immediate{.l_onoff = 1, .l_linger = 0};
  (void)::setsockopt(static_cast<int>(socket.socketDescriptor()), SOL_SOCKET, SO_LINGER, &immediate,
                     sizeof immediate);
  socket.abort();
}

// Header lines are passed without their line ends. For status 200 and body "hi" the result is the
// status line "HTTP/1.1 200 OK", "Content-Length: 2", "Connection: close", an empty line and "hi".
// This only builds the bytes; sending them and closing the socket is up to the handler.
QByteArray ScriptedServer::response(int status, const QByteArray& body,
                                    const std::vector<QByteArray>& headerLines) {
  QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + " " + reason(status) + "\r\n";
  for (const QByteArray& line : headerLines)
    out += line + "\r\n";
  out += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
  out += "Connection: close\r\n\r\n";
  return out + body;
}

void ScriptedServer::accept() {
  // One signal may stand for several waiting connections, so the queue is emptied each time.
  while (QTcpSocket* socket = server_->nextPendingConnection()) {
    ++connections_;
    // As a child of this object, not of the server, the socket is found by the destructor's
    // search.
    socket->setParent(this);
    pending_[socket] = {};
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
      pending_.erase(socket);
      // The socket is still emitting its own signal here, so it must not be deleted on the spot.
      socket->deleteLater();
    });
  }
}

void ScriptedServer::read(QTcpSocket* socket) {
  const auto found = pending_.find(socket);
  // Without an entry the request was already delivered, and later bytes are left unread.
  if (found == pending_.end()) return;
  QByteArray& buffer = found->second;
  buffer += socket->readAll();
  const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
  if (headEnd < 0) return;

  Request request;
  // Splitting at the line feed leaves a carriage return on each line, which trimmed() removes.
  // value() gives an empty array where a part is absent, so a malformed request line yields empty
  // fields.
  const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
  const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
  request.method = requestLine.value(0);
  request.target = requestLine.value(1);
  for (qsizetype i = 1; i < lines.size(); ++i) {
    const qsizetype colon = lines[i].indexOf(':');
    if (colon < 0) continue;
    // A repeated header keeps its last value.
    request.headers[lines[i].left(colon).trimmed().toLower()] = lines[i].mid(colon + 1).trimmed();
  }
  const qsizetype length = request.header("content-length").toLongLong();
  // The 4 is the blank line's "\r\n\r\n". With the head ending at 40 and a length of 5, the
  // request is whole at 49 bytes. A missing length header counts as 0.
  if (buffer.size() - headEnd - 4 < length) return;
  request.body = buffer.mid(headEnd + 4, length);
  // This ends the life of buffer, so the body is copied out first.
  pending_.erase(found);

  requests_.push_back(request);
  // The handler gets a reference into requests_, which may move when the next request is stored; a
  // handler that answers later needs its own copy.
  handler_(requests_.back(), *socket);
}

}  // namespace kuvo::test
