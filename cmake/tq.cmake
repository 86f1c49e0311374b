# One static library per folder group. Sources are found by glob, so adding a
# file needs no edit here:
#   foo.cpp              part of the library
#   foo_posix.cpp / foo_win32.cpp   only on that platform
#   foo_test.cpp         unit test (label unit)
#   foo_posix_test.cpp / foo_win32_test.cpp   unit test on that platform only
#   foo_oracle_test.cpp  test against a reference implementation (label oracle)
#   testing/e2e/*_test.cpp  end-to-end tests running the tq binary (label e2e)
# Unit tests link their group (and TEST_DEPS, e.g. tq_testing for fakes).
set_property(GLOBAL PROPERTY TQ_TEST_GROUPS "")

# Precompiled headers: one for the libraries and one for the tests, and for
# the layers above the kinds one that also holds the kind base (and, for the
# commands, the command factory), which nearly every file there includes.
# The first target of each compiles it, the others reuse it (every target is
# built with the same options; a file with options of its own skips
# precompiled headers).
function(tq_precompile target header)
  get_property(host GLOBAL PROPERTY TQ_PCH_HOST_${header})
  if(host)
    target_precompile_headers(${target} REUSE_FROM ${host})
  else()
    set_property(GLOBAL PROPERTY TQ_PCH_HOST_${header} ${target})
    target_precompile_headers(${target} PRIVATE "${CMAKE_SOURCE_DIR}/cmake/${header}")
  endif()
endfunction()

function(tq_group name)
  cmake_parse_arguments(G "" "PCH;TEST_PCH" "DIRS;EXCLUDE;DEPS;TEST_DEPS" ${ARGN})
  if(NOT G_PCH)
    set(G_PCH pch.h)
  endif()
  if(NOT G_TEST_PCH)
    set(G_TEST_PCH pch_test.h)
  endif()
  set(all "")
  foreach(d ${G_DIRS})
    file(GLOB_RECURSE found CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/${d}/*.cpp")
    list(APPEND all ${found})
  endforeach()
  foreach(x ${G_EXCLUDE})
    list(FILTER all EXCLUDE REGEX "^${CMAKE_SOURCE_DIR}/${x}/")
  endforeach()
  set(tests ${all})
  list(FILTER tests INCLUDE REGEX "_test\\.cpp$")
  if(WIN32)
    list(FILTER tests EXCLUDE REGEX "_posix_test\\.cpp$")
  else()
    list(FILTER tests EXCLUDE REGEX "_win32_test\\.cpp$")
  endif()
  set(srcs ${all})
  list(FILTER srcs EXCLUDE REGEX "_(test|bench|fuzz)\\.cpp$")
  list(FILTER srcs EXCLUDE REGEX "/(testdata|fuzz|bench)/")
  if(WIN32)
    list(FILTER srcs EXCLUDE REGEX "_posix\\.cpp$")
  else()
    list(FILTER srcs EXCLUDE REGEX "_win32\\.cpp$")
  endif()
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC "${CMAKE_SOURCE_DIR}")
    target_link_libraries(${name} PUBLIC ${G_DEPS})
    tq_precompile(${name} ${G_PCH})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE "${CMAKE_SOURCE_DIR}")
    target_link_libraries(${name} INTERFACE ${G_DEPS})
  endif()
  if(tests)
    set_property(GLOBAL APPEND PROPERTY TQ_TEST_GROUPS ${name})
    set_property(GLOBAL PROPERTY TQ_TESTS_${name} ${tests})
    set_property(GLOBAL PROPERTY TQ_TEST_DEPS_${name} ${G_TEST_DEPS})
    set_property(GLOBAL PROPERTY TQ_TEST_PCH_${name} ${G_TEST_PCH})
  endif()
endfunction()

# Go reference programs: testing/oracle/<name>/main.go builds to
# <build>/oracle/<name> with Debian's Go libraries, no network.
function(tq_oracles)
  set_property(GLOBAL PROPERTY TQ_ORACLE_TARGETS "")
  if(NOT TQ_TESTS)
    return()
  endif()
  find_program(GO_PROGRAM go)
  if(NOT GO_PROGRAM)
    message(STATUS "go not found: oracle tests will be skipped")
    return()
  endif()
  file(GLOB mains CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/testing/oracle/*/main.go")
  set(targets "")
  foreach(m ${mains})
    get_filename_component(dir ${m} DIRECTORY)
    get_filename_component(oname ${dir} NAME)
    file(GLOB gofiles CONFIGURE_DEPENDS "${dir}/*.go")
    set(out "${CMAKE_BINARY_DIR}/oracle/${oname}")
    add_custom_command(OUTPUT ${out}
      COMMAND ${CMAKE_COMMAND} -E env GO111MODULE=off GOPATH=/usr/share/gocode
              GOCACHE=${CMAKE_BINARY_DIR}/oracle/gocache GOFLAGS=-mod=mod
              ${GO_PROGRAM} build -o ${out} .
      WORKING_DIRECTORY ${dir}
      DEPENDS ${gofiles}
      COMMENT "Building Go reference program ${oname}")
    add_custom_target(oracle_${oname} ALL DEPENDS ${out})
    list(APPEND targets oracle_${oname})
  endforeach()
  set_property(GLOBAL PROPERTY TQ_ORACLE_TARGETS ${targets})
endfunction()

function(tq_add_test_exe exe label srcs libs pch)
  add_executable(${exe} ${srcs})
  target_link_libraries(${exe} PRIVATE ${libs} GTest::gmock GTest::gtest_main)
  target_compile_definitions(${exe} PRIVATE
    TQ_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    TQ_BINARY_DIR="${CMAKE_BINARY_DIR}"
    TQ_ORACLE_DIR="${CMAKE_BINARY_DIR}/oracle")
  if(TQ_TEST_CODE_OPT)
    target_compile_options(${exe} PRIVATE ${TQ_TEST_CODE_OPT})
  else()
    # Not optimised in any build type: a Release build with tests spent
    # most of its time optimising test programs that run little of their
    # own code.
    target_compile_options(${exe} PRIVATE -O0)
  endif()
  tq_precompile(${exe} ${pch})
  if(TQ_TEST_PER_CASE)
    # Listing the tests of a Windows program starts wine, which may take a
    # while the first time.
    if(WIN32)
      set(timeout 60)
    else()
      set(timeout 5)
    endif()
    gtest_discover_tests(${exe} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT ${timeout}
      PROPERTIES LABELS ${label} ENVIRONMENT "TQ_TEST=1")
  else()
    # A few processes per program, each running its share of the cases:
    # starting a sanitized test program cost more than most of its cases.
    set(cases 0)
    foreach(s ${srcs})
      file(STRINGS ${s} found REGEX "^ *(TEST|TEST_F|TEST_P|TYPED_TEST)\\(")
      list(LENGTH found n)
      math(EXPR cases "${cases} + ${n}")
    endforeach()
    math(EXPR shards "(${cases} + ${TQ_CASES_PER_SHARD} - 1) / ${TQ_CASES_PER_SHARD}")
    if(shards LESS 1)
      set(shards 1)
    elseif(shards GREATER ${TQ_MAX_SHARDS})
      set(shards ${TQ_MAX_SHARDS})
    endif()
    math(EXPR last "${shards} - 1")
    foreach(i RANGE ${last})
      add_test(NAME ${exe}/${i} COMMAND ${exe})
      set_tests_properties(${exe}/${i} PROPERTIES LABELS ${label}
        ENVIRONMENT "TQ_TEST=1;GTEST_TOTAL_SHARDS=${shards};GTEST_SHARD_INDEX=${i}")
    endforeach()
  endif()
  get_property(oracles GLOBAL PROPERTY TQ_ORACLE_TARGETS)
  if(label STREQUAL "oracle" AND oracles)
    add_dependencies(${exe} ${oracles})
  endif()
  if(label STREQUAL "e2e" AND TARGET tq)
    add_dependencies(${exe} tq)
  endif()
endfunction()

function(tq_finalize_tests)
  if(NOT TQ_TESTS)
    return()
  endif()
  get_property(groups GLOBAL PROPERTY TQ_TEST_GROUPS)
  foreach(g ${groups})
    get_property(tests GLOBAL PROPERTY TQ_TESTS_${g})
    get_property(tdeps GLOBAL PROPERTY TQ_TEST_DEPS_${g})
    get_property(tpch GLOBAL PROPERTY TQ_TEST_PCH_${g})
    set(unit ${tests})
    list(FILTER unit EXCLUDE REGEX "_(oracle|e2e)_test\\.cpp$")
    set(oracle ${tests})
    list(FILTER oracle INCLUDE REGEX "_oracle_test\\.cpp$")
    if(WIN32)
      # The reference programs are the build machine's.
      set(oracle "")
      # By default only our libraries' tests and the Windows halves' own
      # tests of the other groups (TQ_WINDOWS_ALL_TESTS builds them all).
      if(NOT TQ_WINDOWS_ALL_TESTS AND NOT g MATCHES "^tq_lib_")
        list(FILTER unit INCLUDE REGEX "_win32_test\\.cpp$")
      endif()
    endif()
    if(unit)
      tq_add_test_exe(${g}_test unit "${unit}" "${g};${tdeps}" ${tpch})
    endif()
    if(oracle)
      tq_add_test_exe(${g}_oracle_test oracle "${oracle}" "${g};${tdeps}" ${tpch})
    endif()
  endforeach()
  file(GLOB_RECURSE e2e CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/testing/e2e/*_test.cpp")
  # tq.exe is driven from the build machine instead (cmake/windows_host.cmake).
  if(e2e AND NOT WIN32)
    tq_add_test_exe(tq_e2e_test e2e "${e2e}" "tq_cmd;tq_testing" pch_test.h)
  endif()
endfunction()
