/*
 * Unpacks a gzipped file held in memory, growing the result by one buffer at a time, and aborts
 * the program if the data is damaged.
 */
#include "pkg/charts/embedded.h"

#include <zlib.h>

#include <cstdio>
#include <cstdlib>

namespace tq::charts::assets {

std::string Decompress(const EmbeddedFile& file) {
  z_stream zs{};
  std::string out;
  // 15 is the largest window; adding 16 makes zlib accept only the gzip format.
  bool ok = inflateInit2(&zs, 15 + 16) == Z_OK;
  if (ok) {
    zs.next_in = const_cast<Bytef*>(file.data);
    zs.avail_in = static_cast<uInt>(file.size);
    char buf[1 << 14];
    int r = Z_OK;
    while (r == Z_OK) {
      zs.next_out = reinterpret_cast<Bytef*>(buf);
      zs.avail_out = sizeof buf;
      r = inflate(&zs, Z_NO_FLUSH);
      out.append(buf, sizeof buf - zs.avail_out);
      // Input is used up and the buffer has room, yet no end was seen: the stream is cut short.
      if (r == Z_OK && zs.avail_in == 0 && zs.avail_out != 0) r = Z_DATA_ERROR;
    }
    ok = r == Z_STREAM_END;
    inflateEnd(&zs);
  }
  if (!ok) {
    std::fprintf(stderr, "embedded chart file %.*s is damaged\n",
                 static_cast<int>(file.name.size()), file.name.data());
    std::abort();
  }
  return out;
}

}  // namespace tq::charts::assets
