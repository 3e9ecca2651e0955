# Updater settings, compiled in. A release pipeline sets its own endpoints
# (tried in order) and public key (base64 of a minisign public-key file, 152
# characters); the defaults are the project's. The extra CA file is for test
# builds against a loopback HTTPS server and stays empty in releases.
set(GLIMMORA_UPDATE_ENDPOINTS
    "https://downloads.brevaro.studio/glimmora/updates/latest.json;https://github.com/brevaro-studio/glimmora-desktop/releases/latest/download/latest.json"
    CACHE STRING "Update manifest addresses, semicolon-separated, in the order tried")
set(GLIMMORA_UPDATE_PUBKEY
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgQjgyNUQ3MzU3RUU2MjQ2MApSV1JnSk9aK05kY2x1Q2d0S0VSWHZ0S2NoN29Rb0ZVQmZOSEJwcHJPbnZHRm8vNllDWGNidUhMVwo="
    CACHE STRING "minisign public key for update packages (base64 of the public-key file)")
set(GLIMMORA_UPDATE_CA_FILE "" CACHE FILEPATH "Test builds only: extra CA certificate (PEM) trusted for update downloads")

string(LENGTH "${GLIMMORA_UPDATE_PUBKEY}" _pubkey_length)
if(NOT _pubkey_length EQUAL 152 OR NOT GLIMMORA_UPDATE_PUBKEY MATCHES "^[A-Za-z0-9+/]+=*$")
  message(FATAL_ERROR "GLIMMORA_UPDATE_PUBKEY must be the 152-character base64 form of a minisign public-key file")
endif()
set(GLIMMORA_UPDATE_ENDPOINTS_CXX "")
set(GLIMMORA_UPDATE_ENDPOINT_COUNT 0)
foreach(endpoint IN LISTS GLIMMORA_UPDATE_ENDPOINTS)
  if(NOT endpoint MATCHES "^https://[^\"\\\\]+$")
    message(FATAL_ERROR "GLIMMORA_UPDATE_ENDPOINTS: only https addresses are accepted (${endpoint})")
  endif()
  if(GLIMMORA_UPDATE_ENDPOINT_COUNT GREATER 0)
    string(APPEND GLIMMORA_UPDATE_ENDPOINTS_CXX ", ")
  endif()
  string(APPEND GLIMMORA_UPDATE_ENDPOINTS_CXX "\"${endpoint}\"")
  math(EXPR GLIMMORA_UPDATE_ENDPOINT_COUNT "${GLIMMORA_UPDATE_ENDPOINT_COUNT} + 1")
endforeach()
if(GLIMMORA_UPDATE_CA_FILE MATCHES "[\"\\\\]")
  message(FATAL_ERROR "GLIMMORA_UPDATE_CA_FILE must not hold quotes or backslashes")
endif()
configure_file(${CMAKE_SOURCE_DIR}/src/update/update_config.hpp.in ${CMAKE_BINARY_DIR}/generated/update/update_config.hpp @ONLY)
target_include_directories(glimmora_update PRIVATE ${CMAKE_BINARY_DIR}/generated)

# The release tool shares the verifier; signing also needs BLAKE2b-256 for
# minisign's secret-key checksum, which OpenSSL 3.0 cannot produce.
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
add_library(glimmora_release STATIC ${CMAKE_SOURCE_DIR}/tools/release/signing.cpp)
target_include_directories(glimmora_release PUBLIC ${CMAKE_SOURCE_DIR}/tools)
target_link_libraries(glimmora_release PUBLIC glimmora_update PkgConfig::SODIUM)
add_executable(glimmora-release ${CMAKE_SOURCE_DIR}/tools/release/main.cpp)
target_link_libraries(glimmora-release PRIVATE glimmora_release)
