#include "app/run.hpp"

#include <cstdlib>

namespace glimmora::app {
[[noreturn]] void run(int, char**) { std::exit(0); }
}  // namespace glimmora::app
