#pragma once

namespace glimmora::app {
// Builds the application, runs the event loop and ends the process from
// within it; never returns.
[[noreturn]] void run(int argc, char** argv);
}  // namespace glimmora::app
