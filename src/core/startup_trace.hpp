// Start-up trace for the benchmarks (GLIMMORA_TRACE_STARTUP=1): one line per
// stage on standard error, "[startup] <stage> monotonic_us=<CLOCK_MONOTONIC
// in µs>[ <detail>]", so a script can place each stage against the exec.
#pragma once

#include <string_view>

namespace glimmora::startup_trace {

// Whether tracing was asked for (read once).
bool enabled();
// Prints the stage line when tracing; `detail` follows the clock as is.
void mark(std::string_view stage, std::string_view detail = {});

}  // namespace glimmora::startup_trace
