// The build's own updater settings, alone in this file (like app_version()),
// so a test program can link the same code with settings of its own.
#include "core/version.hpp"
#include "update/update_config.hpp"
#include "update/updater.hpp"

namespace glimmora::update {

UpdaterSettings compiled_settings() {
  UpdaterSettings s;
  for (auto endpoint : config::kEndpoints) s.endpoints.emplace_back(endpoint);
  s.pubkey = config::kPublicKey;
  s.current_version = app_version();
  s.transport.extra_ca_file = config::kExtraCaFile;
  return s;
}

}  // namespace glimmora::update
