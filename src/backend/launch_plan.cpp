/*
 * Turns launch inputs into a LaunchPlan without starting anything. backend_plan picks the program,
 * arguments and environment for one of three modes; companion_plan builds the npm start plan for
 * the cloud companion. Both start from the shell's environment, put a rebuilt PATH and fixed
 * production values over it, and decide what happens to PROMPT_IP_CACHE_KEY. spawn_options then
 * adds the same stdio and process-group settings to every plan.
 */
#include "backend/launch_plan.hpp"

#include <algorithm>

#include "backend/data_dir.hpp"
#include "core/utf8.hpp"

namespace glimmora::backend {
namespace {

// The shell's PATH as a launch sees it: empty when unset or not UTF-8.
std::string shell_path(const proc::Environment& env) {
  auto v = env.get("PATH");
  // A PATH that is not valid UTF-8 counts as unset, so launch_path gets only its fixed
  // directories.
  if (!v || !utf8::valid(*v)) return {};
  return *v;
}

// The shell's own value never reaches the child.
void apply_prompt_key(const std::optional<std::string>& key, proc::Environment& env) {
  if (key) {
    env.set("PROMPT_IP_CACHE_KEY", *key);
  } else {
    env.remove("PROMPT_IP_CACHE_KEY");
  }
}

}  // namespace

std::string_view mode_name(BackendMode mode) {
  switch (mode) {
    case BackendMode::Sidecar:
      return "Sidecar";
    case BackendMode::BundledNode:
      return "BundledNode";
    case BackendMode::NpmSource:
      return "NpmSource";
  }
  // Reached only for a value outside the three enumerators, such as an integer cast to
  // BackendMode.
  return "NpmSource";
}

std::string launch_path(std::string_view shell_path) {
  // Fixed directories come first, in this order. Shell pieces follow in their own order, skipping
  // repeats and empty pieces: "/usr/bin:/home/u/bin::/home/u/bin" adds only "/home/u/bin" after
  // "/sbin".
  std::vector<std::string> dirs = {"/opt/homebrew/bin", "/opt/homebrew/sbin", "/usr/local/bin", "/usr/bin",
                                   "/bin",              "/usr/sbin",          "/sbin"};
  std::size_t start = 0;
  // The "<=" also reads the last piece, which has no colon after it. An empty PATH makes one pass
  // with an empty piece, and that piece is skipped.
  while (start <= shell_path.size()) {
    std::size_t colon = shell_path.find(':', start);
    std::size_t end = colon == std::string_view::npos ? shell_path.size() : colon;
    std::string piece(shell_path.substr(start, end - start));
    if (!piece.empty() && std::find(dirs.begin(), dirs.end(), piece) == dirs.end()) dirs.push_back(piece);
    start = end + 1;
  }
  std::string out;
  for (std::size_t i = 0; i < dirs.size(); ++i) {
    if (i > 0) out += ':';
    out += dirs[i];
  }
  return out;
}

proc::SpawnOptions LaunchPlan::spawn_options() const {
  proc::SpawnOptions opts;
  opts.args = args;
  opts.cwd = cwd;
  opts.env = env;
  opts.in = proc::Stdio::Null;
  opts.out = proc::Stdio::Pipe;
  opts.err = proc::Stdio::Pipe;
  opts.new_process_group = true;
  opts.die_with_parent = true;
  return opts;
}

LaunchPlan backend_plan(const BackendInputs& in) {
  // Every mode runs in home/backend. The .runtime directory is used only by BundledNode.
  const fs::path cwd = in.home / "backend";
  const fs::path runtime = cwd / ".runtime";
  const std::string path = launch_path(shell_path(in.shell_env));
  const std::string port = std::to_string(kBackendPort);
  LaunchPlan plan;
  plan.cwd = cwd;
  // The shell's variables reach the child unless a mode overrides or removes them.
  plan.env = in.shell_env;
  auto& env = plan.env;
  switch (in.mode) {
    case BackendMode::BundledNode:
      plan.program = runtime / "node";
      plan.args = {(cwd / "node_modules" / "tsx" / "dist" / "cli.mjs").string(),
                   in.index_js ? "src/index.js" : "src/index.ts"};
      // The runtime directory goes before every other PATH entry, so its node is found first.
      env.set("PATH", runtime.string() + ":" + path);
      env.set("NODE_ENV", "production");
      env.set("PORT", port);
      env.set("FORCE_COLOR", "0");
      // These are the same names that prepare_data_dir creates under the data directory.
      env.set("DB_PATH", (in.data_dir / kDatabaseName).string());
      env.set("STORAGE_PATH", (in.data_dir / kStorageName).string());
      env.set("CLOUD_BASE_URL", std::string(kCloudBaseUrl));
      env.set("AI_CLOUD_PROXY", "1");
      plan.log_lines = {"[backend] bundled-node mode: node=" + plan.program.string() + " cwd=" + cwd.string() +
                        " data=" + in.data_dir.string()};
      plan.creation_error = "spawn bundled node: ";
      plan.outer_error = "spawn bundled-node backend failed";
      break;
    case BackendMode::Sidecar:
      // Sidecar is given no arguments.
      plan.program = in.sidecar;
      env.set("PATH", path);
      env.set("NODE_ENV", "production");
      env.set("PORT", port);
      env.set("GLIMMORA_HOME", in.home.string());
      env.set("PELAGO_HOME", in.home.string());
      plan.log_lines = {"[backend] sidecar mode: " + in.sidecar.string()};
      plan.creation_error = "spawn sidecar: ";
      plan.outer_error = "spawn sidecar backend failed";
      break;
    case BackendMode::NpmSource:
      plan.program = in.npm;
      plan.args = {"start"};
      env.set("PATH", path);
      env.set("NODE_ENV", "production");
      env.set("PORT", port);
      env.set("FORCE_COLOR", "0");
      plan.log_lines = {"[backend] npm-source mode, npm=" + in.npm.string(), "[backend] cwd: " + cwd.string()};
      plan.creation_error = "spawn npm start: ";
      plan.outer_error = "spawn npm backend failed";
      break;
  }
  // This runs after the switch, so in every mode the given key, or its removal, replaces whatever
  // the shell held.
  apply_prompt_key(in.prompt_key, env);
  return plan;
}

LaunchPlan companion_plan(const CompanionInputs& in) {
  LaunchPlan plan;
  plan.program = in.npm;
  plan.args = {"start"};
  plan.cwd = in.dir;
  plan.env = in.shell_env;
  auto& env = plan.env;
  env.set("PATH", launch_path(shell_path(in.shell_env)));
  env.set("NODE_ENV", "production");
  env.set("PORT", std::to_string(kCloudPort));
  env.set("FORCE_COLOR", "0");
  // The backend's prompt-IP cache key is a secret of the backend alone; a copy
  // in the shell's own environment must not leak to the companion either.
  env.remove("PROMPT_IP_CACHE_KEY");
  // Entries from .env.local are set after the fixed values, so they override them, PORT and PATH
  // included. When a key appears twice, its later line is set last.
  for (const auto& [k, v] : in.env_file) env.set(k, v);
  plan.log_lines = {"[cloud] cwd: " + in.dir.string()};
  // outer_error stays empty for the companion.
  plan.creation_error = "spawn cloud-server: ";
  return plan;
}

}  // namespace glimmora::backend
