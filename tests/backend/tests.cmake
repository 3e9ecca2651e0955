# Fixture programs of the backend tests: a launch recorder standing in for
# node, the sidecar and npm, a TCP listener for port clearing, a busy SQLite
# writer for snapshots under load, and a stand-in shell that tests kill.
if(TARGET test_backend)
  foreach(fixture record_launch port_listener sqlite_writer)
    add_executable(backend_fixture_${fixture} ${CMAKE_CURRENT_LIST_DIR}/fixtures/${fixture}.cpp)
    add_dependencies(test_backend backend_fixture_${fixture})
  endforeach()
  target_link_libraries(backend_fixture_record_launch PRIVATE nlohmann_json::nlohmann_json)
  target_link_libraries(backend_fixture_sqlite_writer PRIVATE PkgConfig::SQLITE)
  add_executable(backend_fixture_shell_standin ${CMAKE_CURRENT_LIST_DIR}/fixtures/shell_standin.cpp)
  target_link_libraries(backend_fixture_shell_standin PRIVATE glimmora_backend)
  add_dependencies(test_backend backend_fixture_shell_standin)
  target_compile_definitions(test_backend PRIVATE
    RECORD_LAUNCH_FIXTURE="$<TARGET_FILE:backend_fixture_record_launch>"
    PORT_LISTENER_FIXTURE="$<TARGET_FILE:backend_fixture_port_listener>"
    SQLITE_WRITER_FIXTURE="$<TARGET_FILE:backend_fixture_sqlite_writer>"
    SHELL_STANDIN_FIXTURE="$<TARGET_FILE:backend_fixture_shell_standin>")
endif()
