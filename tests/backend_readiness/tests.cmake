# The readiness checks need only the backend library, not the whole app.
set_property(TARGET test_backend_readiness PROPERTY LINK_LIBRARIES
             glimmora_backend GTest::gtest GTest::gtest_main GTest::gmock)
