/*
 * Returns the build-defined GLIMMORA_VERSION string.
 */
#include "core/version.hpp"

namespace glimmora {

const char* app_version() { return GLIMMORA_VERSION; }

}  // namespace glimmora
