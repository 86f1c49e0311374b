// The charts held inside the program: each file gzipped under its path,
// written into the build by cmake/embed_chart.cmake.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace tq::charts::assets {

struct EmbeddedFile {
  std::string_view name;  // "<chart>/<path in the chart>"
  const unsigned char* data;
  std::size_t size;
};

// The platform chart's files, names beginning with "tessary/".
std::span<const EmbeddedFile> TessaryFiles();
// The Quillon chart's files, names beginning with "quillon/<version>/".
std::span<const EmbeddedFile> QuillonFiles();

// The file's content. The data is built into the program, so a file that
// does not decompress stops it.
std::string Decompress(const EmbeddedFile& file);

}  // namespace tq::charts::assets
