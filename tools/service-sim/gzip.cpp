/*
 * Compresses a whole buffer into one gzip member in a single zlib pass.
 */
#include "gzip.h"

#include <zlib.h>

namespace kuvo::sim {

QByteArray gzipCompress(const QByteArray& bytes) {
  constexpr int kGzipWindowBits = 15 + 16;  // 16 asks zlib for the gzip wrapper
  constexpr int kMemoryLevel = 8;
  // Zeroed allocator fields make zlib use its default allocation functions.
  z_stream stream{};
  if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, kGzipWindowBits, kMemoryLevel,
                   Z_DEFAULT_STRATEGY) != Z_OK) {
    qFatal("gzip: deflateInit2 failed");
  }
  // deflateBound gives the worst-case size for these settings, so one deflate call with Z_FINISH
  // can finish without growing the buffer; truncate then cuts it to the bytes written.
  QByteArray out(static_cast<qsizetype>(deflateBound(&stream, static_cast<uLong>(bytes.size()))),
                 Qt::Uninitialized);
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.constData()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int result = deflate(&stream, Z_FINISH);
  out.truncate(static_cast<qsizetype>(stream.total_out));
  deflateEnd(&stream);
  if (result != Z_STREAM_END) qFatal("gzip: deflate did not finish");
  return out;
}

}  // namespace kuvo::sim
