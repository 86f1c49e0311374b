# Writes OUT, a C++ file with the table of published charts of LIST
# (pkg/utils/charts/published.txt) and, when FOLDER names a chart folder,
# each archive in it that the table knows, built into the program. Run by
# the build (CMakeLists.txt) whenever the list or an archive changes.
#
# An archive is "<chart>-<version>.tgz" (or with the other spelling of a
# leading "v"); it is taken only when its SHA-256 is the one SHA256SUMS in
# the folder gives for it (as scripts/fetch-charts writes it, from the
# repository's index) and its Chart.yaml names that chart and version.
# Anything else stops the build: a chart that is refused here would only
# fail later, on the operator's cluster.
cmake_policy(VERSION 3.20)
file(STRINGS "${LIST}" lines REGEX "^[^#]")
set(sums "")
if(FOLDER)
  if(NOT IS_DIRECTORY "${FOLDER}")
    message(FATAL_ERROR "TQ_CHART_FOLDER ${FOLDER} is not a folder")
  endif()
  if(EXISTS "${FOLDER}/SHA256SUMS")
    file(STRINGS "${FOLDER}/SHA256SUMS" sums)
  endif()
  file(GLOB present RELATIVE "${FOLDER}" "${FOLDER}/*.tgz")
endif()

# The text of a top-level key of a Chart.yaml, unquoted.
function(chart_key text key out)
  set(v "")
  if(text MATCHES "(^|\n)${key}:[ \t]*([^\n]*)")
    set(v "${CMAKE_MATCH_2}")
    string(REGEX REPLACE "[ \t]+#.*$" "" v "${v}")
    string(STRIP "${v}" v)
    string(REGEX REPLACE "^[\"'](.*)[\"']$" "\\1" v "${v}")
  endif()
  set(${out} "${v}" PARENT_SCOPE)
endfunction()

set(charts "")
set(versions "")
set(archives "")
set(data "")
set(taken "")
set(n 0)
set(a 0)
string(REPEAT "." 128 line_of_hex)
foreach(line ${lines})
  string(REGEX REPLACE "[ \t]+" ";" fields "${line}")
  list(POP_FRONT fields name index)
  set(quoted "")
  foreach(v ${fields})
    string(APPEND quoted "\"${v}\", ")
  endforeach()
  string(APPEND versions "constexpr std::string_view v${n}[] = {${quoted}};\n")
  string(APPEND charts "      {\"${name}\", \"${index}\", v${n}},\n")
  math(EXPR n "${n} + 1")
  if(NOT FOLDER)
    continue()
  endif()
  foreach(v ${fields})
    if(v MATCHES "^v(.*)$")
      set(other "${CMAKE_MATCH_1}")
    else()
      set(other "v${v}")
    endif()
    set(file "")
    foreach(f "${name}-${v}.tgz" "${name}-${other}.tgz")
      if(NOT file AND EXISTS "${FOLDER}/${f}")
        set(file "${f}")
      endif()
    endforeach()
    if(NOT file)
      continue()
    endif()
    list(APPEND taken "${file}")
    set(path "${FOLDER}/${file}")
    set(want "")
    foreach(s ${sums})
      if(s MATCHES "^([0-9a-fA-F]+)[ \t]+[*]?(.+)$" AND CMAKE_MATCH_2 STREQUAL file)
        string(TOLOWER "${CMAKE_MATCH_1}" want)
      endif()
    endforeach()
    if(NOT want)
      message(FATAL_ERROR "TQ_CHART_FOLDER: ${path} has no digest in ${FOLDER}/SHA256SUMS "
        "(scripts/fetch-charts writes it from the chart repository's index)")
    endif()
    file(SHA256 "${path}" got)
    if(NOT got STREQUAL want)
      message(FATAL_ERROR "TQ_CHART_FOLDER: ${path} has digest ${got}, SHA256SUMS says ${want}")
    endif()
    set(tmp "${OUT}.d/${a}")
    file(REMOVE_RECURSE "${tmp}")
    file(ARCHIVE_EXTRACT INPUT "${path}" DESTINATION "${tmp}" PATTERNS "${name}/Chart.yaml")
    if(NOT EXISTS "${tmp}/${name}/Chart.yaml")
      message(FATAL_ERROR "TQ_CHART_FOLDER: ${path} holds no ${name}/Chart.yaml")
    endif()
    file(READ "${tmp}/${name}/Chart.yaml" meta)
    file(REMOVE_RECURSE "${tmp}")
    chart_key("${meta}" name got_name)
    chart_key("${meta}" version got_version)
    if(NOT got_name STREQUAL name OR NOT (got_version STREQUAL v OR got_version STREQUAL "v${v}"))
      message(FATAL_ERROR "TQ_CHART_FOLDER: ${path} holds ${got_name} ${got_version}, "
        "not ${name} ${v}")
    endif()
    file(READ "${path}" hex HEX)
    string(REGEX REPLACE "(${line_of_hex})" "\\1\"\n\"" hex "${hex}")
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" hex "${hex}")
    string(APPEND data "// ${file}\nconst char a${a}[] =\n\"${hex}\";\n")
    string(APPEND archives
      "      {\"${name}\", \"${v}\", \"${want}\", {a${a}, sizeof a${a} - 1}},\n")
    math(EXPR a "${a} + 1")
  endforeach()
endforeach()
foreach(f ${present})
  if(NOT f IN_LIST taken)
    message(STATUS "TQ_CHART_FOLDER: ${f} is not a chart tq knows; left out")
  endif()
endforeach()

if(a EQUAL 0)
  set(archive_table "  return {};")
else()
  set(archive_table "  static const EmbeddedArchive archives[] = {
${archives}  };
  return archives;")
endif()
set(text "// Generated from ${LIST} and the chart folder \"${FOLDER}\"; do not edit.
#include \"pkg/utils/charts/published.h\"

namespace tq::charts {
namespace {

${versions}
${data}
}  // namespace

std::span<const PublishedChart> PublishedCharts() {
  static const PublishedChart charts[] = {
${charts}  };
  return charts;
}

std::span<const EmbeddedArchive> EmbeddedArchives() {
${archive_table}
}

}  // namespace tq::charts
")
include("${CMAKE_CURRENT_LIST_DIR}/write_if_changed.cmake")
tq_write_if_changed("${OUT}" "${text}")
