# The real shell in a real window (private Xvfb with a window manager):
# identity, kept geometry and zoom, shortcuts, context menu. It clears and
# uses the backend's port like the other programs that launch the shell.
add_test(NAME window_habits
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/window_habits.sh $<TARGET_FILE:glimmora> $<BOOL:${GLIMMORA_DEVELOPMENT}>)
set_tests_properties(window_habits PROPERTIES TIMEOUT 300 RESOURCE_LOCK glimmora_port_5679)
add_test(NAME setup_failure_dialog COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/setup_failure_dialog.sh $<TARGET_FILE:glimmora>)
# It starts the real app under its real id on the shared test bus: a second
# instance there would hand over to the first, so never beside the others.
set_tests_properties(setup_failure_dialog PROPERTIES TIMEOUT 300 RESOURCE_LOCK glimmora_port_5679)
# The window's first frame is the launcher's background, not grey: the real
# shell with its web process held stopped by a preloaded library.
add_library(hold_web_process MODULE ${CMAKE_CURRENT_LIST_DIR}/hold_web_process.c)
# Preloaded into programs built without sanitizers (WebKit's own): it must
# not bring a sanitizer runtime along.
target_compile_options(hold_web_process PRIVATE -fno-sanitize=all)
target_link_options(hold_web_process PRIVATE -fno-sanitize=all)
add_test(NAME first_paint
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/first_paint.sh $<TARGET_FILE:glimmora> $<TARGET_FILE:hold_web_process>)
set_tests_properties(first_paint PROPERTIES TIMEOUT 300 RESOURCE_LOCK glimmora_port_5679)
# No display: the shell ends with status 1 and leaves no child behind; with
# none named it starts no set-up at all.
add_test(NAME no_display COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/no_display.sh $<TARGET_FILE:glimmora>)
set_tests_properties(no_display PROPERTIES TIMEOUT 120 RESOURCE_LOCK glimmora_port_5679)
