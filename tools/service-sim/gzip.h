#pragma once

#include <QByteArray>

namespace kuvo::sim {

// The bytes as one gzip member (RFC 1952), as a web server sends a compressed reply.
[[nodiscard]] QByteArray gzipCompress(const QByteArray& bytes);

}  // namespace kuvo::sim
