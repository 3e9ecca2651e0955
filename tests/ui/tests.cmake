# The launcher page in headless Chromium (node's test runner).
add_test(NAME ui_page COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/run.sh)
set_tests_properties(ui_page PROPERTIES TIMEOUT 900)
