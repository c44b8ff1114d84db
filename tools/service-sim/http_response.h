#pragma once

#include <utility>
#include <vector>

#include <QByteArray>
#include <QDateTime>

#include <nlohmann/json.hpp>

namespace kuvo::sim {

struct HttpResponse {
  int status = 200;
  std::vector<std::pair<QByteArray, QByteArray>> headers;  // besides the framing ones
  QByteArray body;

  [[nodiscard]] static HttpResponse json(int status, const nlohmann::ordered_json& body);
  // The service's error body: {"error":{"code":...,"message":...}}.
  [[nodiscard]] static HttpResponse error(int status, const QByteArray& code,
                                          const QByteArray& message);

  [[nodiscard]] QByteArray header(const QByteArray& name) const;
  void setHeader(const QByteArray& name, const QByteArray& value);

  // Status line and headers, with Date (the server's clock), Content-Length and
  // Connection: close added. declaredLength announces another length than the body's;
  // kUndeclared leaves Content-Length out, so that closing the connection ends the body.
  static constexpr qint64 kUndeclared = -2;
  [[nodiscard]] QByteArray head(const QDateTime& now, qint64 declaredLength = -1) const;
};

}  // namespace kuvo::sim
