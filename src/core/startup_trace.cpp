/*
 * Prints timestamped start-up stage lines to standard error when GLIMMORA_TRACE_STARTUP is exactly
 * "1".
 */
#include "core/startup_trace.hpp"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

namespace glimmora::startup_trace {

bool enabled() {
  // Evaluated once on first call; a later change to the variable is ignored.
  static const bool on = [] {
    const char* value = std::getenv("GLIMMORA_TRACE_STARTUP");
    return value && std::string_view(value) == "1";
  }();
  return on;
}

void mark(std::string_view stage, std::string_view detail) {
  if (!enabled()) return;
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  // Microseconds, e.g. 2 s and 500000000 ns give 2500000.
  const long long us = static_cast<long long>(now.tv_sec) * 1000000LL + now.tv_nsec / 1000;
  // One write per line: threads may trace at the same time.
  std::string line = "[startup] " + std::string(stage) + " monotonic_us=" + std::to_string(us);
  if (!detail.empty()) line += " " + std::string(detail);
  line += "\n";
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

}  // namespace glimmora::startup_trace
