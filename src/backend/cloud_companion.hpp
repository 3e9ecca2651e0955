#pragma once
// The optional cloud companion: a "cloud-server" project beside the source
// home, started with `npm start` on port 4000 after every successful backend
// launch and supervised like the backend. Every problem with it is a warning;
// the backend keeps running.
#include <filesystem>
#include <optional>

#include "backend/supervisor.hpp"

namespace glimmora::backend {

// The companion directory for a source home: its parent joined with
// "cloud-server" (none when the home has no parent).
std::optional<std::filesystem::path> cloud_dir(const std::filesystem::path& home);

// Runs under the supervisor lock as the last launch step; appends the
// companion to the child list when it starts. Never fails.
void spawn_cloud_companion(SupervisorContents& contents, const std::filesystem::path& home);

}  // namespace glimmora::backend
