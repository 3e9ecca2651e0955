/*
 * Opens a path or address with xdg-open, spawned detached so nothing waits on it.
 */
#include "platform/host.hpp"

#include "core/process.hpp"

namespace glimmora::platform {

const char* opener_program() { return "xdg-open"; }

Result<void> open_with_system(const std::string& target) {
  return proc::spawn_detached(opener_program(), {target});
}

}  // namespace glimmora::platform
