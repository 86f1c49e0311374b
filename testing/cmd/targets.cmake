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
