# The Windows build has only the launcher its end-to-end tests start tq.exe
# through (cmake/windows_host.cmake); the programs below are the build
# machine's.
if(WIN32)
  add_executable(tq-win-env testing/cmd/win_env.cpp)
  target_link_libraries(tq-win-env PRIVATE tq_lib_os)
  set_target_properties(tq-win-env PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}")
  return()
endif()

# The local platform server as a program, for scripts and end-to-end runs.
if(NOT TQ_FUZZ)
  add_executable(tq-platform-server testing/cmd/platform_server.cpp)
  target_link_libraries(tq-platform-server PRIVATE tq_testing)
  set_target_properties(tq-platform-server PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}")
endif()

# Asks one question on the console, for the terminal tests (not a tq command).
if(NOT TQ_FUZZ)
  add_executable(tq-term-probe testing/cmd/term_probe.cpp)
  target_link_libraries(tq-term-probe PRIVATE tq_cmd)
  set_target_properties(tq-term-probe PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}")
endif()

# lib/kube against kubectl listing ConfigMaps from the fake API server.
if(NOT TQ_FUZZ)
  add_executable(tq-kube-bench testing/cmd/kube_bench.cpp)
  target_link_libraries(tq-kube-bench PRIVATE tq_testing tq_lib_kube)
  set_target_properties(tq-kube-bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}")
endif()

# tq with the installer's clouds, feed, resolver and deployment scripted
# from the file TQ_FAKECLOUDS names (end-to-end tests and benchmarks).
if(NOT TQ_FUZZ)
  add_executable(tq-fakeclouds testing/cmd/tq_fakeclouds.cpp)
  target_link_libraries(tq-fakeclouds PRIVATE tq_cmd)
  set_target_properties(tq-fakeclouds PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}")
endif()

# tq as a build without published charts is, whatever TQ_CHART_FOLDER built
# into tq itself: its table of built-in archives comes first on the link
# line, so the library's is never pulled in.
if(NOT TQ_FUZZ)
  add_executable(tq-without-charts cli/cmd/tq/main.cpp)
  tq_embed_archives(tq-without-charts "" "${CMAKE_BINARY_DIR}/gen/charts/published_none.cpp")
  target_link_libraries(tq-without-charts PRIVATE tq_cmd)
  set_target_properties(tq-without-charts PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}")
endif()

# tq install --in-cluster against the fake cluster and platform server, timed.
if(NOT TQ_FUZZ)
  add_executable(tq-incluster-bench testing/cmd/incluster_bench.cpp)
  target_link_libraries(tq-incluster-bench PRIVATE tq_testing)
  set_target_properties(tq-incluster-bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}")
endif()

# tq install for AWS from start to removal against the stand-ins on
# loopback (scripts/run --install).
if(NOT TQ_FUZZ)
  add_executable(tq-install-demo testing/cmd/install_demo.cpp)
  target_link_libraries(tq-install-demo PRIVATE tq_testing tq_lib_aws tq_libarchive)
  # The stand-in charts are read from the checkout.
  target_compile_definitions(tq-install-demo PRIVATE TQ_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  set_target_properties(tq-install-demo PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}")
  add_dependencies(tq-install-demo tq-fakeclouds)
endif()
