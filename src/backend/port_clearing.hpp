#pragma once
// Freeing a TCP port before a launch from a backend or companion left over by
// an earlier run: it is asked to stop, then force-killed after a grace period.
// Only such leftovers are signalled: processes the shell recorded when it
// started them, or whose working directory lies inside the source home or the
// companion's folder. Any other program on the port is left alone and named.
#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "backend/run_file.hpp"

namespace glimmora::backend {

inline constexpr std::string_view kLsofTool = "/usr/bin/lsof";
inline constexpr std::string_view kKillTool = "/bin/kill";

struct PortTools {
  std::filesystem::path lsof{kLsofTool};
  std::filesystem::path kill{kKillTool};
};

// What counts as the shell's own leftover.
struct OwnedProcesses {
  std::vector<RunRecord> recorded;
  std::vector<std::filesystem::path> folders;
};

enum class Ownership { Ours, Foreign, Gone };
Ownership ownership(pid_t pid, const OwnedProcesses& owned);

struct PortFailure {
  bool in_use = false;  // held by a program that is not ours: the launch must not go on
  std::string message;
};

// Blocks for the whole sequence (up to about 3.3 s of sleeping). Errors:
// "lsof unavailable: {error}" when the first query cannot start (the launch
// goes on), or "port {port} is in use by {program} (pid {pid})" when a
// listener is not ours (nothing is signalled).
std::expected<void, PortFailure> clear_port(std::uint16_t port, const OwnedProcesses& owned,
                                            const PortTools& tools = {});

// The pids in the query tool's output, in output order: whitespace-separated
// unsigned decimal tokens ("+" allowed). 0 and values beyond the pid range are
// left out: handed to kill they would mean "my own group" or "every process".
std::vector<std::uint32_t> parse_pids(std::string_view lsof_output);

}  // namespace glimmora::backend
