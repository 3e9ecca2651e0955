// Linked into the relaunch test's programs in place of the build's own
// version and updater settings (core/version.cpp, update/compiled_settings.cpp
// are then never pulled from their libraries): the same shell, built as
// version GLIMMORA_VARIANT_VERSION and updating from a loopback HTTPS server
// on GLIMMORA_VARIANT_PORT. The test writes the public key and the CA
// certificate of each run into GLIMMORA_VARIANT_DIR before it starts them,
// so no key pair is ever kept with the sources.
#include <fstream>
#include <string>

#include "core/version.hpp"
#include "update/updater.hpp"

namespace glimmora {

const char* app_version() { return GLIMMORA_VARIANT_VERSION; }

namespace update {

UpdaterSettings compiled_settings() {
  const std::string base = "https://127.0.0.1:" + std::to_string(GLIMMORA_VARIANT_PORT);
  UpdaterSettings s;
  s.endpoints = {base + "/updates/latest.json", base + "/releases/latest/download/latest.json"};
  std::ifstream key(GLIMMORA_VARIANT_DIR "/update.pub.b64");
  std::getline(key, s.pubkey);
  s.current_version = app_version();
  s.transport.extra_ca_file = GLIMMORA_VARIANT_DIR "/ca.pem";
  return s;
}

}  // namespace update
}  // namespace glimmora
