# The demo backend and cloud companion (node's test runner); needs scripts/setup.sh.
add_test(NAME demo_backend COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/run.sh)
set_tests_properties(demo_backend PROPERTIES TIMEOUT 600)
