#pragma once

#include <functional>
#include <map>
#include <vector>

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

namespace kuvo::test {

// A loopback HTTP(S) server whose every answer is written by the test, byte by byte, so that
// it can send what a well-behaved server never would: a wrong length, half a body, a stall.
class ScriptedServer : public QObject {
 public:
  struct Request {
    QByteArray method;
    QByteArray target;
    std::map<QByteArray, QByteArray> headers;  // names in lower case
    QByteArray body;

    [[nodiscard]] QByteArray header(const QByteArray& name) const {
      const auto found = headers.find(name);
      return found == headers.end() ? QByteArray() : found->second;
    }
  };
  // Called once the request is complete. The socket is the handler's to write to, close,
  // or leave hanging.
  using Handler = std::function<void(const Request&, QTcpSocket&)>;

  enum class Security {
    trusted,    // certificate signed by the test CA
    untrusted,  // self-signed: the client must refuse it
    plain,      // no TLS
  };

  explicit ScriptedServer(Handler handler, Security security = Security::trusted);
  ~ScriptedServer() override;

  [[nodiscard]] quint16 port() const;
  [[nodiscard]] QUrl url(const QString& path = QStringLiteral("/")) const;
  [[nodiscard]] QString authority() const;  // 127.0.0.1:port
  [[nodiscard]] const std::vector<Request>& requests() const { return requests_; }
  // Connections accepted, including those that never sent a complete request.
  [[nodiscard]] int connections() const { return connections_; }

  // The CA that signs the trusted server certificate.
  [[nodiscard]] static QList<QSslCertificate> testCa();
  [[nodiscard]] static QString testCaFile();

  // Ends the connection with a TCP reset instead of a close.
  static void reset(QAbstractSocket& socket);

  // A complete HTTP/1.1 response with Content-Length and Connection: close.
  [[nodiscard]] static QByteArray response(int status, const QByteArray& body,
                                           const std::vector<QByteArray>& headerLines = {});

 private:
  void accept();
  void read(QTcpSocket* socket);

  Handler handler_;
  QTcpServer* server_;
  std::vector<Request> requests_;
  std::map<QTcpSocket*, QByteArray> pending_;
  int connections_ = 0;
};

}  // namespace kuvo::test
