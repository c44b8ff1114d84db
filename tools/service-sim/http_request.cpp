/*
 * Assembles one HTTP request from chunks of any size. feed() buffers bytes until the blank line
 * that ends the head, has parseHead() fill in the request and the body length, then waits for that
 * many body bytes. Complete and failed are final: later calls to feed() return the same state and
 * ignore their bytes. The request is fully filled in only once the state is complete.
 */
#include "http_request.h"

#include <QList>

namespace kuvo::sim {
namespace {

bool isToken(const QByteArray& text) {
  if (text.isEmpty()) return false;
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7f || QByteArray("()<>@,;:\\\"/[]?={}").contains(c)) return false;
  }
  return true;
}

// Eighteen digits always fit in a signed 64-bit integer, so the later toLongLong cannot overflow;
// a longer number is refused as malformed.
bool isDigits(const QByteArray& text) {
  if (text.isEmpty() || text.size() > 18) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

HttpRequestReader::State HttpRequestReader::feed(const QByteArray& bytes) {
  if (state_ != State::incomplete) return state_;
  buffer_ += bytes;
  // A negative length means the head is still to be parsed, so parseHead runs once even when the
  // body comes in many chunks.
  if (bodyLength_ < 0) {
    const qsizetype headEnd = buffer_.indexOf("\r\n\r\n");
    if (headEnd < 0) return buffer_.size() > kMaxHeadBytes ? fail(431) : state_;
    // Needed besides the check above, because an oversized head and its ending may arrive in the
    // same chunk.
    if (headEnd > kMaxHeadBytes) return fail(431);
    if (!parseHead(buffer_.left(headEnd))) return state_;
    buffer_.remove(0, headEnd + 4);
  }
  if (buffer_.size() < bodyLength_) return state_;
  // Anything after the body would be a second request; we answer one per connection.
  request_.body = buffer_.left(bodyLength_);
  buffer_.clear();
  state_ = State::complete;
  return state_;
}

HttpRequestReader::State HttpRequestReader::fail(int status) {
  failureStatus_ = status;
  state_ = State::failed;
  return state_;
}

bool HttpRequestReader::parseHead(const QByteArray& head) {
  QList<QByteArray> lines = head.split('\n');
  for (QByteArray& line : lines) {
    if (line.endsWith('\r')) line.chop(1);
  }
  // Splitting on single spaces makes a doubled space yield a fourth part, which is refused.
  const QList<QByteArray> requestLine = lines.value(0).split(' ');
  if (requestLine.size() != 3 || !isToken(requestLine[0]) || !requestLine[1].startsWith('/') ||
      (requestLine[2] != "HTTP/1.1" && requestLine[2] != "HTTP/1.0")) {
    (void)fail(400);
    return false;
  }
  request_.method = requestLine[0];
  request_.target = requestLine[1];
  const qsizetype query = request_.target.indexOf('?');
  request_.path = query < 0 ? request_.target : request_.target.left(query);

  for (qsizetype i = 1; i < lines.size(); ++i) {
    const QByteArray& line = lines[i];
    const qsizetype colon = line.indexOf(':');
    // A line without a colon gets an empty name and fails the token test, as does a space before
    // the colon or a folded line that starts with one.
    const QByteArray name = colon < 0 ? QByteArray() : line.left(colon).toLower();
    if (!isToken(name)) {
      (void)fail(400);
      return false;
    }
    const QByteArray value = line.mid(colon + 1).trimmed();
    auto [entry, added] = request_.headers.try_emplace(name, value);
    if (!added) entry->second += ", " + value;
  }

  // HTTP/1.1 makes Host mandatory; a real front end refuses a request without it.
  if (request_.headers.contains("transfer-encoding") ||
      (requestLine[2] == "HTTP/1.1" && request_.header("host").isEmpty())) {
    (void)fail(400);
    return false;
  }
  const QByteArray length = request_.header("content-length");
  if (length.isEmpty() && !request_.headers.contains("content-length")) {
    bodyLength_ = 0;
    return true;
  }
  // Repeated lengths were joined, so "5, 5" fails here, as does a header that is present but
  // empty.
  if (!isDigits(length)) {
    (void)fail(400);
    return false;
  }
  bodyLength_ = length.toLongLong();
  if (bodyLength_ > maxBodyBytes_) {
    (void)fail(413);
    return false;
  }
  return true;
}

}  // namespace kuvo::sim
