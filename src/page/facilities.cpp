// The facilities pages reach besides the command surface, each one row here:
// its name under window.glimmora, the commands it calls and its glue. Who
// holds them is decided in shell_rights (the launcher and the development
// server only).
#include "page/rights.hpp"

namespace glimmora::page {

std::vector<Facility> shell_facilities() { return {}; }

}  // namespace glimmora::page
