/*
 * Formats byte counts, instants and plan status codes for display. Each function has its own
 * answer for a missing value, so callers can pass on what they have.
 */
#include "formatters.h"

#include <array>

#include <QDateTime>

namespace kuvo {
namespace {

const QString kNotYetObtained = QStringLiteral("暂未取得");

// Rounds towards negative infinity, where plain division rounds towards zero. For -1 and 1000 the
// quotient 0 becomes -1, so an instant just before 1970 does not slip into the next millisecond.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

}  // namespace

QString formatBytes(std::optional<std::int64_t> bytes) {
  if (!bytes || *bytes < 0) return kNotYetObtained;
  static const std::array<QString, 5> kUnits = {QStringLiteral("B"), QStringLiteral("KiB"),
                                                QStringLiteral("MiB"), QStringLiteral("GiB"),
                                                QStringLiteral("TiB")};
  auto value = static_cast<double>(*bytes);
  std::size_t unit = 0;
  // Stops at the last unit, so larger values keep growing in TiB. 1023 gives "1023 B" and 1536
  // gives "1.50 KiB".
  while (value >= 1024 && unit < kUnits.size() - 1) {
    value /= 1024;
    ++unit;
  }
  return QString::number(value, 'f', unit == 0 ? 0 : 2) + QLatin1Char(' ') + kUnits[unit];
}

QString formatDate(std::optional<UtcTime> instant) {
  if (!instant) return kNotYetObtained;
  const QDateTime local =
      QDateTime::fromMSecsSinceEpoch(floorDiv(instant->micros(), 1000), Qt::UTC).toLocalTime();
  const QDate date = local.date();
  const QTime time = local.time();
  const auto twoDigits = [](int value) {
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
  };
  // Seconds are dropped, not rounded: 09:05:59 shows as 09:05.
  return QString::number(date.year()) + QLatin1Char('-') + twoDigits(date.month()) +
         QLatin1Char('-') + twoDigits(date.day()) + QLatin1Char(' ') + twoDigits(time.hour()) +
         QLatin1Char(':') + twoDigits(time.minute());
}

QString serviceStatus(std::string_view code) {
  struct Label {
    std::string_view code;
    const char* text;
  };
  static constexpr std::array<Label, 6> kLabels = {{
      {"active", "生效中"},
      {"expired", "已到期"},
      {"disabled", "已停用"},
      {"revoked", "已撤销"},
      {"pending", "开通中"},
      {"exhausted", "流量已用尽"},
  }};
  if (code.empty()) return QStringLiteral("状态待同步");
  // The match is exact and case-sensitive, so "Active" falls through and is shown unchanged.
  for (const Label& label : kLabels) {
    if (label.code == code) return QString::fromUtf8(label.text);
  }
  return QString::fromUtf8(code.data(), static_cast<qsizetype>(code.size()));
}

}  // namespace kuvo
