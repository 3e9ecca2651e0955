# Auth tests talk to a real Secret Service. Their programs start themselves
# again inside scripts/with-keyring.sh (a private session bus with a
# throw-away gnome-keyring), so the default `auth` entry runs as it is, and so
# does ./test_auth by hand, never touching the user's own keyring.
#
# The launch check is a program of its own: it needs the backend launcher,
# and test_auth keeps building whatever state that library is in. It starts a
# backend stand-in, so it takes the backend port's lock.
file(GLOB auth_test_support CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*_support.cpp)
add_executable(test_auth_launch ${CMAKE_CURRENT_LIST_DIR}/launch/prompt_key_launch_test.cpp ${auth_test_support})
target_include_directories(test_auth_launch PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(test_auth_launch PRIVATE glimmora_backend glimmora_auth glimmora_platform_secret GTest::gtest
                                               GTest::gmock)
target_compile_definitions(test_auth_launch PRIVATE
  GLIMMORA_SOURCE_DIR="${CMAKE_SOURCE_DIR}" GLIMMORA_BINARY_DIR="${CMAKE_BINARY_DIR}"
  GLIMMORA_TEST_DIR="${CMAKE_CURRENT_LIST_DIR}")
add_test(NAME auth_launch COMMAND test_auth_launch --gtest_color=no)
set_tests_properties(auth_launch PROPERTIES TIMEOUT 300 RESOURCE_LOCK glimmora_port_5679)
