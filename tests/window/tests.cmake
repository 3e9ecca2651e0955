# The window tests drive a small program around the real LinuxHost (the
# fixture) under Xvfb; the test program itself needs the host library only
# for the asset table's policy text, so it does not wait for the whole app.
# The cloud workspace's loopback stand-in is fixed when the fixture is built.
set(GLIMMORA_FIXTURE_CLOUD_ORIGIN "http://127.0.0.1:5682")
add_executable(window_host_fixture ${CMAKE_CURRENT_LIST_DIR}/fixtures/host_fixture.cpp)
target_link_libraries(window_host_fixture PRIVATE glimmora_platform_gui glimmora_page glimmora_menu glimmora_media)
target_compile_definitions(window_host_fixture PRIVATE GLIMMORA_FIXTURE_CLOUD_ORIGIN="${GLIMMORA_FIXTURE_CLOUD_ORIGIN}")

if(TARGET test_window)
  set_property(TARGET test_window PROPERTY LINK_LIBRARIES
               glimmora_platform_gui GTest::gtest GTest::gtest_main GTest::gmock)
  add_dependencies(test_window window_host_fixture)
  target_compile_definitions(test_window PRIVATE
    GLIMMORA_WINDOW_FIXTURE="$<TARGET_FILE:window_host_fixture>"
    GLIMMORA_FIXTURE_CLOUD_ORIGIN="${GLIMMORA_FIXTURE_CLOUD_ORIGIN}")
  # The stand-in listens on its fixed port.
  set_tests_properties(window PROPERTIES RESOURCE_LOCK glimmora_port_5682)
endif()
