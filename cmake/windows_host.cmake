# The end-to-end tests of tq.exe run on the build machine: a native build of
# this tree in <build>/host makes the local platform server and the test
# program, which starts tq.exe under wine against it. Included by the
# Windows build when it builds tests.
include(ExternalProject)

set(tq_host_dir "${CMAKE_BINARY_DIR}/host")
set(tq_host_test "${tq_host_dir}/tq_wine_e2e_test")
# The native compilers, whatever the cross build was given.
find_program(TQ_HOST_CXX NAMES g++ NO_CMAKE_FIND_ROOT_PATH REQUIRED)
find_program(TQ_HOST_CC NAMES gcc NO_CMAKE_FIND_ROOT_PATH REQUIRED)
ExternalProject_Add(tq_host
  SOURCE_DIR "${CMAKE_SOURCE_DIR}"
  BINARY_DIR "${tq_host_dir}"
  CMAKE_GENERATOR Ninja
  # Test code only: unoptimised, no debug information, Debian's shared
  # libraries.
  CMAKE_ARGS -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-O0 -g0" "-DCMAKE_C_FLAGS_DEBUG=-O0 -g0"
    -DCMAKE_C_COMPILER=${TQ_HOST_CC} -DCMAKE_CXX_COMPILER=${TQ_HOST_CXX}
    -DTQ_STATIC=OFF -DTQ_TESTS=ON "-DTQ_WINE_E2E_FOR=${CMAKE_BINARY_DIR}"
    "-DTQ_WINE64=${TQ_WINE64}" "-DTQ_WINEPREFIX=${TQ_WINEPREFIX}"
  BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --target tq_wine_e2e_test
  BUILD_BYPRODUCTS "${tq_host_test}"
  INSTALL_COMMAND ""
  # Its own sources are not known here: ninja in the host tree decides.
  BUILD_ALWAYS ON)

add_executable(tq_wine_e2e_test IMPORTED)
set_target_properties(tq_wine_e2e_test PROPERTIES IMPORTED_LOCATION "${tq_host_test}"
  CROSSCOMPILING_EMULATOR "")
# Alone: once in several loaded runs, a tq.exe under wine that failed as
# expected reached the test with an empty standard error.
gtest_discover_tests(tq_wine_e2e_test DISCOVERY_MODE PRE_TEST PROPERTIES LABELS e2e RUN_SERIAL TRUE)
