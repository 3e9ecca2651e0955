#pragma once
// The run file: the process groups the shell started and has not yet seen
// end, one line each ("<pid> <start time> <name>"), kept in the user's runtime
// folder. A later start reads it to tell a leftover backend of its own from
// an unrelated program on the same port.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace glimmora::backend {

struct RunRecord {
  pid_t pid = 0;                 // the group leader; its pid is the group id
  std::uint64_t start_time = 0;  // the leader's, from /proc: a reused pid differs
  std::string name;              // "backend", "cloud"
};

// $XDG_RUNTIME_DIR/<app id>/children, or /tmp/glimmora-<uid>/<app id>/children
// when there is no runtime folder; none when no private folder can be made.
std::optional<std::filesystem::path> default_run_file();

std::vector<RunRecord> read_run_file(const std::filesystem::path& file);
// Adds the child's record; records of groups that are gone are dropped.
void record_child(const std::filesystem::path& file, pid_t pid, const std::string& name);
void forget_child(const std::filesystem::path& file, pid_t pid);

}  // namespace glimmora::backend
