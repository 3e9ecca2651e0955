# The "not initialised" answers need a process in which the media engines were
# never created; the engines are process-wide, so that case gets its own run.
add_test(NAME media_uninitialised COMMAND test_media --gtest_color=no --gtest_filter=Uninitialised.*)
set_tests_properties(media_uninitialised PROPERTIES TIMEOUT 120)
