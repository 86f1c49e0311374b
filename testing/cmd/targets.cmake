# The local platform server as a program, for scripts and end-to-end runs.
if(NOT TQ_FUZZ)
  add_executable(tq-platform-server testing/cmd/platform_server.cpp)
  target_link_libraries(tq-platform-server PRIVATE tq_testing)
  set_target_properties(tq-platform-server PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}")
endif()
