# The README's run command without a display, around a stand-in app.
add_test(NAME run_headless COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/run_headless.sh)
set_tests_properties(run_headless PROPERTIES TIMEOUT 120)
