#include "platform/host.hpp"

namespace glimmora::platform {

const char* opener_program() { return "xdg-open"; }

}  // namespace glimmora::platform
