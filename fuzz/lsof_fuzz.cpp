// The port query tool's output: whatever the tool prints. Only real pids may
// come out: 0 or a value past the pid range would make kill signal the
// shell's own group or every process.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "backend/port_clearing.hpp"
#include "fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (std::uint32_t pid : glimmora::backend::parse_pids(text)) {
    FUZZ_CHECK(pid > 0 && pid <= static_cast<std::uint32_t>(INT_MAX));
    FUZZ_CHECK(text.find(std::to_string(pid)) != std::string_view::npos);
  }
  return 0;
}
