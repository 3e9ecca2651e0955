# The interoperability and release-tool cases run the built glimmora-release.
add_dependencies(test_update glimmora-release)
# The page glue of the updater and process facilities, in node.
add_test(NAME update_glue COMMAND node --test ${CMAKE_CURRENT_LIST_DIR}/glue.test.js)
set_tests_properties(update_glue PROPERTIES TIMEOUT 120)

# End to end in the real window: the shell built twice more as versions 1.0.0
# and 1.1.0 (the same libraries, with release_variant.cpp standing in for the
# version and the updater settings), the first installed into a temporary
# tree, updating itself to the second over loopback HTTPS and relaunching.
if(TARGET glimmora_app)
  set(GLIMMORA_VARIANT_DIR ${CMAKE_BINARY_DIR}/tests/update_variant)
  set(GLIMMORA_VARIANT_PORT 5693)
  foreach(variant "old;1.0.0" "new;1.1.0")
    list(GET variant 0 name)
    list(GET variant 1 version)
    add_executable(glimmora_${name}_release ${CMAKE_SOURCE_DIR}/src/app/main.cpp ${CMAKE_CURRENT_LIST_DIR}/release_variant.cpp)
    target_link_libraries(glimmora_${name}_release PRIVATE glimmora_app)
    target_compile_definitions(glimmora_${name}_release PRIVATE GLIMMORA_VARIANT_VERSION="${version}"
      GLIMMORA_VARIANT_DIR="${GLIMMORA_VARIANT_DIR}" GLIMMORA_VARIANT_PORT=${GLIMMORA_VARIANT_PORT})
  endforeach()
  add_test(NAME update_relaunch
           COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/relaunch.sh $<TARGET_FILE:glimmora_old_release>
                   $<TARGET_FILE:glimmora_new_release> $<TARGET_FILE:glimmora-release> ${GLIMMORA_VARIANT_DIR}
                   ${GLIMMORA_VARIANT_PORT})
  # Its own display, bus-less and in a private network namespace where it can
  # have one; it still starts a backend on 5679, like the other shell tests.
  set_tests_properties(update_relaunch PROPERTIES TIMEOUT 120 RESOURCE_LOCK glimmora_port_5679)
endif()
