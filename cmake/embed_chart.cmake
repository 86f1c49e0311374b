# Writes OUT, a C++ file holding every file under SRC gzipped, as the
# function tq::charts::assets::FUNC() returning them, names relative to SRC.
# Run by tq_embed_chart at build time.
file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${SRC}" "${SRC}/*")
list(SORT files)
set(body "")
set(table "")
set(i 0)
get_filename_component(outdir "${OUT}" DIRECTORY)
file(MAKE_DIRECTORY "${outdir}")
foreach(f ${files})
  set(gz "${outdir}/${FUNC}.${i}.gz")
  file(ARCHIVE_CREATE OUTPUT "${gz}" PATHS "${SRC}/${f}" FORMAT raw COMPRESSION GZip)
  file(READ "${gz}" hex HEX)
  file(REMOVE "${gz}")
  # The gzip header's time field zeroed, so the same input gives the same file.
  string(SUBSTRING "${hex}" 0 8 head)
  string(SUBSTRING "${hex}" 16 -1 tail)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${head}00000000${tail}")
  string(APPEND body "const unsigned char d${i}[] = {${bytes}};\n")
  string(APPEND table "      {\"${f}\", d${i}, sizeof d${i}},\n")
  math(EXPR i "${i} + 1")
endforeach()
set(text "// Generated from ${SRC}; do not edit.
#include \"pkg/charts/embedded.h\"

namespace tq::charts::assets {
namespace {
${body}}  // namespace

std::span<const EmbeddedFile> ${FUNC}() {
  static const EmbeddedFile files[] = {
${table}  };
  return files;
}

}  // namespace tq::charts::assets
")
include("${CMAKE_CURRENT_LIST_DIR}/write_if_changed.cmake")
tq_write_if_changed("${OUT}" "${text}")
