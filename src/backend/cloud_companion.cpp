/*
 * Starts the cloud-server companion from the directory beside the home directory. It clears the
 * companion's port, finds npm, reads .env.local, builds a launch plan and keeps the started child
 * in contents.children. Each failure is logged and returns early, so nothing reaches the caller.
 */
#include "backend/cloud_companion.hpp"

#include <fstream>
#include <sstream>

#include "backend/env_file.hpp"
#include "backend/port_clearing.hpp"
#include "core/log.hpp"
#include "core/utf8.hpp"

namespace glimmora::backend {
namespace {

// A directory, an unopenable or unreadable file, or bytes that are not UTF-8 all give none, which
// leaves the env file empty.
std::optional<std::string> read_utf8_file(const fs::path& file) {
  std::error_code ec;
  if (fs::is_directory(file, ec)) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  std::string s = std::move(text).str();
  if (!utf8::valid(s)) return std::nullopt;
  return s;
}

}  // namespace

std::optional<fs::path> cloud_dir(const fs::path& home) {
  fs::path h = home;
  // "/opt/app/home/" and "/opt/app/home" both become "/opt/app/cloud-server"; a bare "home" gives
  // the relative "cloud-server".
  if (!h.has_filename() && h.has_relative_path()) h = h.parent_path();  // "a/b/" is "a/b"
  if (!h.has_relative_path()) return std::nullopt;                      // "/" or "": no parent
  return h.parent_path() / "cloud-server";
}

void spawn_cloud_companion(SupervisorContents& contents, const fs::path& home) {
  auto dir = cloud_dir(home);
  std::error_code ec;
  if (!dir || !fs::is_directory(*dir, ec)) {
    log::info(log::kBackend, "[cloud] no cloud-server sibling directory found — skipping");
    return;
  }

  if (auto cleared = clear_port(kCloudPort, owned_processes(contents, home)); !cleared) {
    // in_use means the port is held by a process clear_port would not end, so the companion is
    // skipped; any other clearing failure is logged and the spawn still goes ahead.
    if (cleared.error().in_use) {
      log::warn(log::kBackend, "[cloud] skip — " + cleared.error().message);
      return;
    }
    log::warn(log::kBackend,
              "[cloud] clear_port(" + std::to_string(kCloudPort) + ") non-fatal: " + cleared.error().message);
  }

  auto npm = find_npm(contents.npm_places);
  if (!npm) {
    log::warn(log::kBackend, "[cloud] skip — npm not found: " + npm.error().message);
    return;
  }

  const auto env_file = *dir / ".env.local";
  CompanionInputs in;
  in.dir = *dir;
  in.npm = *npm;
  if (auto text = read_utf8_file(env_file)) in.env_file = parse_env_file(*text);
  in.shell_env = proc::Environment::inherit();
  const LaunchPlan plan = companion_plan(in);

  for (const auto& line : plan.log_lines) log::info(log::kBackend, line);
  // A missing file and a file with no variables both take the warning branch.
  if (!in.env_file.empty()) {
    log::info(log::kBackend, "[cloud] loaded " + std::to_string(in.env_file.size()) + " env vars from .env.local");
  } else {
    log::warn(log::kBackend, "[cloud] .env.local empty or unreadable at " + env_file.string());
  }

  auto child = start_child(contents, plan, "cloud");
  if (!child) {
    log::warn(log::kBackend, "[cloud] spawn failed (non-fatal): " + child.error().message);
    return;
  }
  contents.children.push_back(std::move(*child));
}

}  // namespace glimmora::backend
