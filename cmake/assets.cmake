# Embedded launcher assets. tools/embed_assets (built for the machine doing the
# build) compresses every file under ui/ with Brotli, hashes the two scripts
# that the launcher page loads, and writes the table as a C++ source; the
# table is the static library glimmora_asset_data. Any change under ui/
# regenerates it (the glob is re-checked at build time, so new files count).
add_executable(embed_assets ${CMAKE_SOURCE_DIR}/tools/embed_assets/embed_assets.cpp)
target_link_libraries(embed_assets PRIVATE PkgConfig::BROTLI OpenSSL::Crypto)

file(GLOB_RECURSE GLIMMORA_UI_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/ui/*)
list(FILTER GLIMMORA_UI_FILES EXCLUDE REGEX "/\\.[^/]*$")  # editor and OS droppings
list(SORT GLIMMORA_UI_FILES)

set(GLIMMORA_ASSET_SOURCE ${CMAKE_BINARY_DIR}/generated/embedded_assets.cpp)
add_custom_command(
  OUTPUT ${GLIMMORA_ASSET_SOURCE}
  COMMAND embed_assets
          --root ${CMAKE_SOURCE_DIR}/ui
          --out ${GLIMMORA_ASSET_SOURCE}
          --csp-page /index.html
          --csp-script /launcher-i18n.js
          --csp-script /launcher.js
          ${GLIMMORA_UI_FILES}
  DEPENDS embed_assets ${GLIMMORA_UI_FILES}
  COMMENT "Embedding the launcher assets"
  VERBATIM)

add_library(glimmora_asset_data STATIC ${GLIMMORA_ASSET_SOURCE})
target_include_directories(glimmora_asset_data PUBLIC ${CMAKE_SOURCE_DIR}/src)
