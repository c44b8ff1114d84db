/*
 * Asks a server on the loopback interface for /version over a raw TCP socket, with a small
 * HTTP/1.1 reader of its own, and compares the answer with the expected version. versionMatches()
 * runs in fixed stages: connect, send, read the head, read the body, decode the JSON. Each wait
 * has a time limit, and a stage that fails ends the coroutine with false. parseHead() tells how
 * the body is delimited; dechunk() keeps no state and starts again from the first raw byte on each
 * round.
 */
#include "controller_probe.h"

#include <optional>
#include <string_view>

#include <qcoro/qcoroabstractsocket.h>
#include <qcoro/qcoroiodevice.h>
#include <QByteArray>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QList>
#include <QNetworkProxy>
#include <QTcpSocket>
#include <QTimer>

#include "async/wakeup.h"
#include "data/json.h"
#include "data/reply_readers.h"

namespace kuvo {
namespace {

using std::chrono::milliseconds;

// What the body loop needs to find the end of the body: chunked wins over contentLength, and with
// neither the body ends when the peer closes.
struct ResponseHead {
  int status = 0;
  std::optional<std::int64_t> contentLength;
  bool chunked = false;
};

std::optional<ResponseHead> parseHead(const QByteArray& head) {
  const QList<QByteArray> lines = head.split('\n');
  if (lines.isEmpty()) return std::nullopt;
  const QList<QByteArray> statusLine = lines.front().trimmed().split(' ');
  if (statusLine.size() < 2 || !statusLine[0].startsWith("HTTP/1.")) return std::nullopt;
  ResponseHead parsed;
  bool ok = false;
  parsed.status = statusLine[1].toInt(&ok);
  if (!ok) return std::nullopt;
  for (qsizetype i = 1; i < lines.size(); ++i) {
    const QByteArray line = lines[i].trimmed();
    const qsizetype colon = line.indexOf(':');
    if (colon <= 0) continue;
    const QByteArray name = line.left(colon).trimmed().toLower();
    const QByteArray value = line.mid(colon + 1).trimmed();
    if (name == "content-length") {
      const qint64 length = value.toLongLong(&ok);
      // A length that is no number or is negative fails the whole head; reading it as absent would
      // let the body run until the peer closes.
      if (!ok || length < 0) return std::nullopt;
      parsed.contentLength = length;
    } else if (name == "transfer-encoding") {
      parsed.chunked = value.toLower().contains("chunked");
    }
  }
  return parsed;
}

// The payload of a complete chunked body, or nothing while it is incomplete or malformed.
std::optional<QByteArray> dechunk(const QByteArray& raw, bool& complete) {
  QByteArray payload;
  qsizetype at = 0;
  complete = false;
  while (true) {
    const qsizetype lineEnd = raw.indexOf("\r\n", at);
    // Still unfinished: the caller gets the chunks decoded so far with complete false and can
    // already hold them against its cap. Only a bad size field gives nullopt.
    if (lineEnd < 0) return payload;
    bool ok = false;
    const QByteArray sizeField = raw.mid(at, lineEnd - at).split(';').front().trimmed();
    const qint64 size = sizeField.toLongLong(&ok, 16);
    if (!ok || size < 0) return std::nullopt;
    if (size == 0) {
      complete = true;
      return payload;
    }
    if (raw.size() < lineEnd + 2 + size + 2) return payload;
    payload.append(raw.mid(lineEnd + 2, size));
    // Steps over the size line, the data and the line end after it: in "4\r\nabcd\r\n0\r\n"
    // lineEnd is 1, the data starts at 3 and the next size field at 1 + 2 + 4 + 2 = 9.
    at = lineEnd + 2 + size + 2;
  }
}

}  // namespace

// The strings come by value so that the coroutine frame keeps them across its suspensions. limits_
// is read after a suspension too, so the probe must outlive the task.
QCoro::Task<bool> VersionProbe::versionMatches(int port, std::string secret,
                                               std::string expectedVersion) {
  // Declared before the socket: the socket's own end still reports a state change to it.
  Wakeup wakeup;
  QTcpSocket socket;
  socket.setProxy(QNetworkProxy::NoProxy);
  // A refused connection must end the probe at once, not at the connect limit: the core is
  // probed before it listens.
  bool timedOut = false;
  QTimer limit;
  limit.setSingleShot(true);
  QObject::connect(&limit, &QTimer::timeout, &limit, [&] {
    timedOut = true;
    wakeup.wake();
  });
  QObject::connect(&socket, &QAbstractSocket::stateChanged, &socket, [&] { wakeup.wake(); });
  QObject::connect(&socket, &QAbstractSocket::errorOccurred, &socket, [&] { wakeup.wake(); });
  limit.start(limits_.connect);
  socket.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
  // A wake-up only says that something changed, so the state is read again each time. On a
  // time-out the socket is still not connected and the check after the loop returns false.
  while (!timedOut && (socket.state() == QAbstractSocket::HostLookupState ||
                       socket.state() == QAbstractSocket::ConnectingState))
    co_await wakeup;
  limit.stop();
  if (socket.state() != QAbstractSocket::ConnectedState) co_return false;

  QByteArray request = "GET /version HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) +
                       "\r\nauthorization: Bearer " + QByteArray::fromStdString(secret) +
                       "\r\nAccept: application/json\r\nConnection: close\r\n\r\n";
  socket.write(request);
  request.fill('\0');

  // Head first, within one step.
  QByteArray received;
  qsizetype headEnd = -1;
  QDeadlineTimer deadline(limits_.step);
  while ((headEnd = received.indexOf("\r\n\r\n")) < 0) {
    if (received.size() > 16'384 || deadline.hasExpired()) co_return false;
    if (socket.bytesAvailable() == 0) {
      const milliseconds left(deadline.remainingTime());
      const bool ready = co_await qCoro(socket).waitForReadyRead(left);
      if (!ready) co_return false;
    }
    received.append(socket.readAll());
  }
  const std::optional<ResponseHead> head = parseHead(received.left(headEnd));
  if (!head || head->status != 200) co_return false;
  if (head->contentLength && *head->contentLength > limits_.maxBodyBytes) co_return false;

  // Then the body, within one more step, never more than the cap.
  QByteArray raw = received.mid(headEnd + 4);
  deadline = QDeadlineTimer(limits_.step);
  // Chunk framing takes room beyond the payload: with the default cap of 2048 the raw limit is
  // 2048 * 2 + 64 = 4160, while the decoded payload is still held to 2048.
  const std::int64_t rawCap = head->chunked ? limits_.maxBodyBytes * 2 + 64 : limits_.maxBodyBytes;
  QByteArray body;
  while (true) {
    if (raw.size() > rawCap) co_return false;
    if (head->chunked) {
      bool complete = false;
      const std::optional<QByteArray> payload = dechunk(raw, complete);
      if (!payload || payload->size() > limits_.maxBodyBytes) co_return false;
      if (complete) {
        body = *payload;
        break;
      }
    } else if (head->contentLength && raw.size() >= *head->contentLength) {
      body = raw.left(*head->contentLength);
      break;
    }
    if (socket.bytesAvailable() == 0) {
      if (socket.state() != QAbstractSocket::ConnectedState) {
        // The peer closed: an undeclared length ends here; a declared one was cut short.
        if (head->contentLength || head->chunked) co_return false;
        body = raw;
        break;
      }
      if (deadline.hasExpired()) co_return false;
      const milliseconds left(deadline.remainingTime());
      const bool ready = co_await qCoro(socket).waitForReadyRead(left);
      // A failed wait while still connected is a time-out. After a close the loop goes round again
      // to take what is left or to end the body.
      if (!ready && socket.state() == QAbstractSocket::ConnectedState) co_return false;
    }
    // Asks for at most one byte over the cap, just enough for the size check at the top of the
    // loop to refuse the answer.
    raw.append(socket.read(rawCap + 1 - raw.size()));
  }
  socket.abort();

  // The same strict reading as the service's replies: one object, nothing after it.
  Json decoded;
  try {
    decoded = reply::decode(std::string_view(body.constData(), body.size()));
  } catch (const ApiFailure&) {
    co_return false;
  }
  const auto version = decoded.find("version");
  co_return version != decoded.end() && version->is_string() &&
      version->get<std::string>() == expectedVersion;
}

}  // namespace kuvo
