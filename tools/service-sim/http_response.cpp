/*
 * Builds responses and writes out their heads. json() and error() make the common bodies, header()
 * and setHeader() look names up without regard to case, and head() produces the text up to the
 * blank line. The body is not part of that text, so the caller sends it separately and may
 * announce a length that differs from it.
 */
#include "http_response.h"

#include <QDateTime>
#include <QLocale>

namespace kuvo::sim {
namespace {

QByteArray reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 409:
      return "Conflict";
    case 413:
      return "Content Too Large";
    case 415:
      return "Unsupported Media Type";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    // A placeholder keeps the status line well formed for a status not listed here.
    default:
      return "Status";
  }
}

// The C locale keeps day and month names in English on every machine. GMT is literal text and
// converts nothing, so the time passed in must already be UTC.
QByteArray httpDate(const QDateTime& utc) {
  return QLocale::c().toString(utc, QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'")).toLatin1();
}

}  // namespace

HttpResponse HttpResponse::json(int status, const nlohmann::ordered_json& body) {
  HttpResponse response;
  response.status = status;
  response.headers.emplace_back("Content-Type", "application/json; charset=utf-8");
  response.body = QByteArray::fromStdString(body.dump());
  return response;
}

// The ordered JSON type keeps insertion order, so code comes before message in the body.
HttpResponse HttpResponse::error(int status, const QByteArray& code, const QByteArray& message) {
  nlohmann::ordered_json error;
  error["code"] = code.toStdString();
  error["message"] = message.toStdString();
  return json(status, {{"error", error}});
}

QByteArray HttpResponse::header(const QByteArray& name) const {
  for (const auto& [key, value] : headers) {
    if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
  }
  return {};
}

// Replaces the first match and keeps its original spelling and position; a new name goes at the
// end.
void HttpResponse::setHeader(const QByteArray& name, const QByteArray& value) {
  for (auto& [key, existing] : headers) {
    if (key.compare(name, Qt::CaseInsensitive) != 0) continue;
    existing = value;
    return;
  }
  headers.emplace_back(name, value);
}

QByteArray HttpResponse::head(const QDateTime& now, qint64 declaredLength) const {
  QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + " " + reason(status) + "\r\n";
  out += "Date: " + httpDate(now.toUTC()) + "\r\n";
  for (const auto& [name, value] : headers) {
    out += name + ": " + value + "\r\n";
  }
  if (declaredLength != kUndeclared) {
    // The default of -1 falls back to the real body size, while 0 is taken literally: a 10-byte
    // body is announced as 10 by default and as 0 when 0 is passed.
    const qint64 length = declaredLength < 0 ? body.size() : declaredLength;
    out += "Content-Length: " + QByteArray::number(length) + "\r\n";
  }
  out += "Connection: close\r\n\r\n";
  return out;
}

}  // namespace kuvo::sim
