# The program as users and packagers get it: its command line, the installed
# tree with its desktop files, the build machine's traces, and the .deb.
set(GLIMMORA_PACKAGING_TESTS ${CMAKE_CURRENT_LIST_DIR})
add_test(NAME command_line
         COMMAND bash ${GLIMMORA_PACKAGING_TESTS}/command_line.sh $<TARGET_FILE:glimmora> ${GLIMMORA_VERSION})
add_test(NAME no_build_paths
         COMMAND bash ${GLIMMORA_PACKAGING_TESTS}/no_build_paths.sh $<TARGET_FILE:glimmora> ${CMAKE_SOURCE_DIR}
                 ${CMAKE_BINARY_DIR} $<BOOL:${GLIMMORA_DEVELOPMENT}>)
add_test(NAME install_tree
         COMMAND bash ${GLIMMORA_PACKAGING_TESTS}/install_tree.sh ${CMAKE_BINARY_DIR} ${GLIMMORA_VERSION})
add_test(NAME deb_package
         COMMAND bash ${GLIMMORA_PACKAGING_TESTS}/deb_package.sh ${CMAKE_BINARY_DIR} ${GLIMMORA_VERSION})
set_tests_properties(no_build_paths PROPERTIES SKIP_RETURN_CODE 77)
set_tests_properties(deb_package PROPERTIES TIMEOUT 600 SKIP_RETURN_CODE 77)
