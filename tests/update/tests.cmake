# The interoperability and release-tool cases run the built glimmora-release.
add_dependencies(test_update glimmora-release)
# The page glue of the updater and process facilities, in node.
add_test(NAME update_glue COMMAND node --test ${CMAKE_CURRENT_LIST_DIR}/glue.test.js)
set_tests_properties(update_glue PROPERTIES TIMEOUT 120)
