#pragma once

#include <map>

#include <QByteArray>

namespace kuvo::sim {

struct HttpRequest {
  QByteArray method;
  QByteArray target;                         // as sent: path and query
  QByteArray path;                           // target without the query
  std::map<QByteArray, QByteArray> headers;  // names in lower case; repeats joined by ", "
  QByteArray body;

  [[nodiscard]] QByteArray header(const QByteArray& lowerName) const {
    const auto found = headers.find(lowerName);
    return found == headers.end() ? QByteArray() : found->second;
  }
};

// Reads one HTTP/1.1 request from bytes as they arrive: the head, then a body of exactly
// Content-Length bytes. Chunked bodies are refused, as nothing that talks to us sends them.
class HttpRequestReader {
 public:
  enum class State { incomplete, complete, failed };

  explicit HttpRequestReader(qsizetype maxBodyBytes) : maxBodyBytes_(maxBodyBytes) {}

  [[nodiscard]] State feed(const QByteArray& bytes);
  [[nodiscard]] const HttpRequest& request() const { return request_; }
  // The status that tells the client why its request was refused (400, 413 or 431).
  [[nodiscard]] int failureStatus() const { return failureStatus_; }

 private:
  [[nodiscard]] State fail(int status);
  [[nodiscard]] bool parseHead(const QByteArray& head);

  static constexpr qsizetype kMaxHeadBytes = 16 * 1024;

  qsizetype maxBodyBytes_;
  QByteArray buffer_;
  HttpRequest request_;
  qsizetype bodyLength_ = -1;  // known once the head is read
  State state_ = State::incomplete;
  int failureStatus_ = 0;
};

}  // namespace kuvo::sim
