# The window tests drive a small program around the real LinuxHost (the
# fixture) under Xvfb; the test program itself needs the host library only
# for the asset table's policy text, so it does not wait for the whole app.
add_executable(window_host_fixture ${CMAKE_CURRENT_LIST_DIR}/fixtures/host_fixture.cpp)
target_link_libraries(window_host_fixture PRIVATE glimmora_platform_gui glimmora_menu)

if(TARGET test_window)
  set_property(TARGET test_window PROPERTY LINK_LIBRARIES
               glimmora_platform_gui GTest::gtest GTest::gtest_main GTest::gmock)
  add_dependencies(test_window window_host_fixture)
  target_compile_definitions(test_window PRIVATE
    GLIMMORA_WINDOW_FIXTURE="$<TARGET_FILE:window_host_fixture>")
endif()
