#pragma once
// Freeing a TCP port before a launch: whatever listens on it (an earlier
// run's backend, say) is asked to stop, then force-killed after a grace
// period. Clearing never blocks a launch: the caller logs its error and goes on.
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace glimmora::backend {

inline constexpr std::string_view kLsofTool = "/usr/bin/lsof";
inline constexpr std::string_view kKillTool = "/bin/kill";

struct PortTools {
  std::filesystem::path lsof{kLsofTool};
  std::filesystem::path kill{kKillTool};
};

// Blocks for the whole sequence (up to about 3.3 s of sleeping). The only
// error is "lsof unavailable: {error}", when the first query cannot start.
Result<void> clear_port(std::uint16_t port, const PortTools& tools = {});

// The pids in the query tool's output, in output order: whitespace-separated
// unsigned decimal tokens ("+" allowed). 0 and values beyond the pid range are
// left out: handed to kill they would mean "my own group" or "every process".
std::vector<std::uint32_t> parse_pids(std::string_view lsof_output);

}  // namespace glimmora::backend
