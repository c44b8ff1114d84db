/*
 * Runs VersionProbe against real loopback sockets and checks when it takes a controller for ready.
 * A small server sends canned bytes, which allows replies no proper HTTP server would give, and
 * keeps the request for inspection. versionMatches() may return true only for status 200 with a
 * JSON object that names the expected version. A wrong status, a malformed or oversized body,
 * silence and a closed port all have to end in false.
 */
#include <string>

#include <QByteArray>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include "controller/controller_probe.h"
#include "support/run_task.h"

namespace kuvo {
namespace {

// Answers every connection with one canned reply once the request head has arrived, and
// keeps the request it saw.
class CannedController {
 public:
  // Port 0 lets the system pick a free port. With close set, the server hangs up after the reply,
  // which is how a body without a declared length ends. The handlers capture this, so the object
  // must not be moved.
  explicit CannedController(QByteArray reply, bool close = true) : reply_(std::move(reply)) {
    EXPECT_TRUE(server_.listen(QHostAddress::LocalHost, 0));
    QObject::connect(&server_, &QTcpServer::newConnection, [this, close] {
      QTcpSocket* socket = server_.nextPendingConnection();
      QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, close] {
        request_.append(socket->readAll());
        // The head may arrive in pieces, so bytes are collected until the blank line; replied_
        // keeps later ones from setting off a second reply.
        if (!request_.contains("\r\n\r\n") || replied_) return;
        replied_ = true;
        socket->write(reply_);
        // disconnectFromHost() still sends what is waiting to be written, so the reply is not cut
        // off.
        if (close) socket->disconnectFromHost();
      });
    });
  }

  [[nodiscard]] int port() const { return server_.serverPort(); }
  [[nodiscard]] const QByteArray& request() const { return request_; }

 private:
  QTcpServer server_;
  QByteArray reply_;
  QByteArray request_;
  bool replied_ = false;
};

// Without the length the body runs until the connection closes, so such a reply needs a server
// that hangs up.
QByteArray response(const QByteArray& status, const QByteArray& body, bool declareLength = true) {
  QByteArray head = "HTTP/1.1 " + status + "\r\nContent-Type: application/json\r\n";
  if (declareLength) head += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
  return head + "\r\n" + body;
}

constexpr const char* kVersion = R"({"meta":true,"premium":true,"version":"sing-box 1.14.3"})";

TEST(VersionProbeTest, ReadyOnlyForTheExpectedVersionWithStatus200) {
  const QByteArray prefix = R"({"version":"sing-box 1.14.3","pad":")";
  // Valid JSON with the right version, padded to 2049 bytes; the 2 taken off are the closing quote
  // and brace. Only its size can make the probe refuse it.
  const QByteArray padded = prefix + QByteArray(2'049 - prefix.size() - 2, 'x') + "\"}";
  ASSERT_EQ(padded.size(), 2'049);
  // Some rows come close to passing. The one with a zero byte holds a good object up to that byte,
  // so a reader that stopped there would accept it. The one cut short declares 100 bytes, sends 10
  // and closes.
  const struct {
    const char* name;
    QByteArray reply;
    bool ready;
  } cases[] = {
      {"expected", response("200 OK", kVersion), true},
      {"undeclared length", response("200 OK", kVersion, false), true},
      {"chunked",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" +
           QByteArray::number(static_cast<int>(std::strlen(kVersion)), 16) + "\r\n" + kVersion +
           "\r\n0\r\n\r\n",
       true},
      {"wrong secret", response("401 Unauthorized", R"({"message":"Unauthorized"})"), false},
      {"redirect", "HTTP/1.1 302 Found\r\nLocation: /version\r\nContent-Length: 0\r\n\r\n", false},
      {"other version", response("200 OK", R"({"version":"sing-box 1.13.0"})"), false},
      {"not an object", response("200 OK", R"(["sing-box 1.14.3"])"), false},
      {"not json", response("200 OK", "sing-box 1.14.3"), false},
      {"zero byte then more", response("200 OK", QByteArray(kVersion) + '\0' + "junk"), false},
      {"body over the cap", response("200 OK", padded), false},
      {"declared over the cap", "HTTP/1.1 200 OK\r\nContent-Length: 2049\r\n\r\n{}", false},
      {"cut short", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"version\"", false},
      {"garbage", "SSH-2.0-OpenSSH\r\n\r\n", false},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    // A new server for each row, since replied_ lets one object answer just once.
    CannedController controller(row.reply);
    VersionProbe probe;
    EXPECT_EQ(test::runTask(probe.versionMatches(controller.port(), "c2VjcmV0", "sing-box 1.14.3")),
              row.ready);
  }
}

TEST(VersionProbeTest, SendsTheBearerSecretToVersion) {
  CannedController controller(response("200 OK", kVersion));
  VersionProbe probe;
  ASSERT_TRUE(
      test::runTask(probe.versionMatches(controller.port(), "c2VjcmV0==", "sing-box 1.14.3")));
  // The request line must come first, while the header may stand anywhere after it. The secret's
  // trailing == has to arrive unchanged.
  EXPECT_TRUE(controller.request().startsWith("GET /version HTTP/1.1\r\n"));
  EXPECT_TRUE(controller.request().contains("\r\nauthorization: Bearer c2VjcmV0==\r\n"));
}

TEST(VersionProbeTest, GivesUpOnSilenceAndOnClosedPorts) {
  // Accepts the connection and never answers.
  CannedController silent("", false);
  // The silent server accepts the connection, so it is the limit on a step and not the one on
  // connecting that ends the first wait.
  VersionProbe probe(VersionProbe::Limits{.connect = std::chrono::milliseconds(100),
                                          .step = std::chrono::milliseconds(100)});
  EXPECT_FALSE(test::runTask(probe.versionMatches(silent.port(), "s", "sing-box 1.14.3")));

  QTcpServer closed;
  ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
  // Taken before close(), after which serverPort() would give 0.
  const int port = closed.serverPort();
  closed.close();
  EXPECT_FALSE(test::runTask(probe.versionMatches(port, "s", "sing-box 1.14.3")));
}

}  // namespace
}  // namespace kuvo
