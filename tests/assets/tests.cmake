# The test works the script hashes out on its own, with OpenSSL.
if(TARGET test_assets)
  target_link_libraries(test_assets PRIVATE OpenSSL::Crypto)
endif()
