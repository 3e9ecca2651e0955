#include "backend/cloud_companion.hpp"

#include <fstream>
#include <sstream>

#include "backend/env_file.hpp"
#include "backend/output_reader.hpp"
#include "backend/port_clearing.hpp"
#include "core/log.hpp"
#include "core/utf8.hpp"

namespace glimmora::backend {
namespace {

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
  if (!h.has_filename() && h.has_relative_path()) h = h.parent_path();  // "a/b/" is "a/b"
  if (!h.has_relative_path()) return std::nullopt;                      // "/" or "": no parent
  return h.parent_path() / "cloud-server";
}

void spawn_cloud_companion(SupervisorContents& contents, const fs::path& home, const std::string& launch_path) {
  auto dir = cloud_dir(home);
  std::error_code ec;
  if (!dir || !fs::is_directory(*dir, ec)) {
    log::info(log::kBackend, "[cloud] no cloud-server sibling directory found — skipping");
    return;
  }

  if (auto cleared = clear_port(kCloudPort); !cleared)
    log::warn(log::kBackend,
              "[cloud] clear_port(" + std::to_string(kCloudPort) + ") non-fatal: " + cleared.error().message);

  auto npm = find_npm(contents.npm_places);
  if (!npm) {
    log::warn(log::kBackend, "[cloud] skip — npm not found: " + npm.error().message);
    return;
  }
  log::info(log::kBackend, "[cloud] cwd: " + dir->string());

  proc::SpawnOptions opts;
  opts.args = {"start"};
  opts.cwd = *dir;
  opts.in = proc::Stdio::Null;
  opts.out = proc::Stdio::Pipe;
  opts.err = proc::Stdio::Pipe;
  opts.new_process_group = true;
  auto env = proc::Environment::inherit();
  env.set("PATH", launch_path);
  env.set("NODE_ENV", "production");
  env.set("PORT", std::to_string(kCloudPort));
  env.set("FORCE_COLOR", "0");
  // The backend's prompt-IP cache key is a secret of the backend alone; a copy
  // in the shell's own environment must not leak to the companion either.
  env.remove("PROMPT_IP_CACHE_KEY");

  auto env_file = *dir / ".env.local";
  std::vector<EnvEntry> entries;
  if (auto text = read_utf8_file(env_file)) entries = parse_env_file(*text);
  if (!entries.empty()) {
    log::info(log::kBackend, "[cloud] loaded " + std::to_string(entries.size()) + " env vars from .env.local");
    for (auto& [k, v] : entries) env.set(k, v);
  } else {
    log::warn(log::kBackend, "[cloud] .env.local empty or unreadable at " + env_file.string());
  }
  opts.env = std::move(env);

  auto child = proc::spawn(*npm, opts);
  if (!child) {
    log::warn(log::kBackend, "[cloud] spawn failed (non-fatal): spawn cloud-server: " + child.error().message);
    return;
  }
  attach_readers(*child, "cloud", contents.logs);
  contents.children.push_back(std::move(*child));
}

}  // namespace glimmora::backend
