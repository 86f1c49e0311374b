# The Windows build's libraries, every one a static archive of the prefix
# that scripts/deps-prefix windows builds (zlib from the MinGW sysroot).
# Included by static.cmake; tq and every test program come out needing only
# the DLLs that Windows ships (scripts/check-static).

set(OPENSSL_ROOT_DIR "${tq_prefix}")
# libyaml's header marks its functions as DLL imports unless told otherwise.
tq_static_archive(tq_libyaml NAMES libyaml.a DEFINES YAML_DECLARE_STATIC)
tq_static_archive(re2::re2 NAMES libre2.a LINK Threads::Threads)
tq_static_archive(pugixml NAMES libpugixml.a)
tq_static_archive(tq_archive_static NAMES libarchive.a LINK ZLIB::ZLIB DEFINES LIBARCHIVE_STATIC)
add_library(tq_libarchive INTERFACE)
target_link_libraries(tq_libarchive INTERFACE tq_archive_static)
tq_static_archive(httplib::httplib NAMES libcpp-httplib.a
  LINK "OpenSSL::SSL;OpenSSL::Crypto;ZLIB::ZLIB;ws2_32;crypt32;Threads::Threads"
  DEFINES "CPPHTTPLIB_OPENSSL_SUPPORT;CPPHTTPLIB_ZLIB_SUPPORT")
# Windows has no crypt(3); lib/template has its own bcrypt there.
add_library(crypt INTERFACE)

function(tq_static_finish)
  if(TQ_TESTS AND TARGET tq)
    add_test(NAME StaticBuild.NeedsOnlyWindowsDlls
      COMMAND "${CMAKE_SOURCE_DIR}/scripts/check-static" "$<TARGET_FILE:tq>")
    set_tests_properties(StaticBuild.NeedsOnlyWindowsDlls PROPERTIES LABELS e2e)
  endif()
endfunction()
cmake_language(DEFER CALL tq_static_finish)
