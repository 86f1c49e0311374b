# The self-contained build: every library but the C library linked
# statically, from the dependency prefix of scripts/deps-prefix and Debian's
# static archives; libstdc++ and libgcc too. Included by deps.cmake before
# its find_package calls, which then find the static forms.

if(TQ_SANITIZE OR TQ_FUZZ)
  message(FATAL_ERROR "TQ_STATIC does not combine with the sanitizer or fuzz builds")
endif()

if(WIN32)
  set(TQ_DEPS_TARGET "windows")
else()
  set(TQ_DEPS_TARGET "linux")
endif()
if(TQ_DEPS_PREFIX)
  set(tq_prefix "${TQ_DEPS_PREFIX}")
else()
  # Reused from the cache when built before; the script's progress shows.
  execute_process(
    COMMAND "${CMAKE_SOURCE_DIR}/scripts/deps-prefix" ${TQ_DEPS_TARGET}
    OUTPUT_VARIABLE tq_prefix_out
    RESULT_VARIABLE tq_prefix_rc)
  if(NOT tq_prefix_rc EQUAL 0)
    message(FATAL_ERROR "scripts/deps-prefix ${TQ_DEPS_TARGET} failed; "
      "configure with -DTQ_STATIC=OFF for the shared build")
  endif()
  string(STRIP "${tq_prefix_out}" tq_prefix_out)
  string(REGEX REPLACE ".*\n" "" tq_prefix "${tq_prefix_out}")
endif()
if(NOT EXISTS "${tq_prefix}/.complete")
  message(FATAL_ERROR "no complete dependency prefix at '${tq_prefix}'")
endif()
message(STATUS "Static dependencies from ${tq_prefix}")
# Compile commands name the prefix through a link in the build tree, so a
# new prefix (a new cache key) relinks instead of recompiling everything,
# and ccache sees the same commands in every checkout.
file(REMOVE "${CMAKE_BINARY_DIR}/deps")
file(CREATE_LINK "${tq_prefix}" "${CMAKE_BINARY_DIR}/deps" SYMBOLIC)
set(tq_prefix "${CMAKE_BINARY_DIR}/deps")
set(TQ_STATIC_PREFIX "${tq_prefix}")
# The prefix's headers and libraries win over the system's.
list(PREPEND CMAKE_PREFIX_PATH "${tq_prefix}")
# A cross build looks only below its roots.
if(CMAKE_CROSSCOMPILING)
  list(PREPEND CMAKE_FIND_ROOT_PATH "${tq_prefix}")
endif()
include_directories(BEFORE SYSTEM "${tq_prefix}/include")
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
set(OPENSSL_USE_STATIC_LIBS TRUE)
set(ZLIB_USE_STATIC_LIBS TRUE)

function(tq_static_archive target)
  cmake_parse_arguments(A "" "" "NAMES;LINK;DEFINES" ${ARGN})
  # Not cached: a new prefix comes with a new key.
  find_library(found NAMES ${A_NAMES} PATHS "${tq_prefix}/lib" NO_DEFAULT_PATH NO_CACHE)
  if(NOT found)
    find_library(found NAMES ${A_NAMES} NO_CACHE)
  endif()
  if(NOT found)
    message(FATAL_ERROR "no static archive ${A_NAMES} (scripts/setup installs them)")
  endif()
  add_library(${target} STATIC IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES IMPORTED_LOCATION "${found}"
    INTERFACE_LINK_LIBRARIES "${A_LINK}" INTERFACE_COMPILE_DEFINITIONS "${A_DEFINES}")
endfunction()

if(WIN32)
  include(cmake/static_windows.cmake)
  return()
endif()

# Debian's -dev packages have these as static archives; their CMake files
# or pkg-config entries name the shared ones.
tq_static_archive(tq_libyaml NAMES libyaml.a)
tq_static_archive(crypt NAMES libcrypt.a)
tq_static_archive(re2::re2 NAMES libre2.a LINK Threads::Threads)
tq_static_archive(pugixml NAMES libpugixml.a)
tq_static_archive(tq_brotlicommon NAMES libbrotlicommon.a)
tq_static_archive(tq_brotlidec NAMES libbrotlidec.a LINK tq_brotlicommon)
tq_static_archive(tq_brotlienc NAMES libbrotlienc.a LINK tq_brotlicommon)
tq_static_archive(tq_bz2 NAMES libbz2.a)
tq_static_archive(tq_lzma NAMES liblzma.a LINK Threads::Threads)
# Built into the prefix.
tq_static_archive(tq_archive_static NAMES libarchive.a
  LINK "ZLIB::ZLIB;tq_bz2;tq_lzma" DEFINES LIBARCHIVE_STATIC)
add_library(tq_libarchive INTERFACE)
target_link_libraries(tq_libarchive INTERFACE tq_archive_static)
tq_static_archive(httplib::httplib NAMES libcpp-httplib.a
  LINK "OpenSSL::SSL;OpenSSL::Crypto;ZLIB::ZLIB;tq_brotlienc;tq_brotlidec;Threads::Threads"
  DEFINES "CPPHTTPLIB_OPENSSL_SUPPORT;CPPHTTPLIB_ZLIB_SUPPORT;CPPHTTPLIB_BROTLI_SUPPORT")

# The CA store test knows the self-contained build reads SSL_CERT_FILE and
# SSL_CERT_DIR.
set_source_files_properties("${CMAKE_SOURCE_DIR}/testing/e2e/ca_store_test.cpp" PROPERTIES
  COMPILE_DEFINITIONS TQ_STATIC_DEPS)

# tq carries its C++ runtime (test and benchmark programs need not: Debian's
# libbenchmark is a shared library built against the shared one). ldd of the
# built tq shows only the C library, libm and the loader.
# Packed relative relocations: the loader reads a few kilobytes instead of
# the 800 KB table the static OpenSSL's pointer tables need, at every start.
include(CheckLinkerFlag)
check_linker_flag(CXX "-Wl,-z,pack-relative-relocs" TQ_HAVE_RELR)
function(tq_static_finish)
  if(TARGET tq)
    target_link_options(tq PRIVATE -static-libstdc++ -static-libgcc)
    if(TQ_HAVE_RELR)
      target_link_options(tq PRIVATE -Wl,-z,pack-relative-relocs)
    endif()
  endif()
  if(TQ_TESTS AND TARGET tq)
    add_test(NAME StaticBuild.NeedsOnlyTheCLibrary
      COMMAND "${CMAKE_SOURCE_DIR}/scripts/check-static" "$<TARGET_FILE:tq>")
    set_tests_properties(StaticBuild.NeedsOnlyTheCLibrary PROPERTIES LABELS e2e)
  endif()
endfunction()
cmake_language(DEFER CALL tq_static_finish)
