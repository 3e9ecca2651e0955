#pragma once
// How each child is started, decided without starting anything: the three
// ways of running the backend and the cloud companion turn their inputs into
// a plan (program, arguments, working directory, environment); spawning takes
// the plan as it is.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/env_file.hpp"
#include "core/process.hpp"

namespace glimmora::backend {

namespace fs = std::filesystem;

enum class BackendMode { Sidecar, BundledNode, NpmSource };
std::string_view mode_name(BackendMode mode);  // "Sidecar", "BundledNode", "NpmSource"

// Fixed values of every backend launch.
inline constexpr std::uint16_t kBackendPort = 5679;
inline constexpr std::uint16_t kCloudPort = 4000;
inline constexpr std::string_view kCloudBaseUrl = "https://api.cloud.brevaro.studio/v1";

// The PATH given to children: fixed directories, then the shell's own PATH
// pieces that are new.
std::string launch_path(std::string_view shell_path);

struct BackendInputs {
  fs::path home;
  BackendMode mode = BackendMode::NpmSource;
  fs::path sidecar;   // Sidecar: the executable
  fs::path npm;       // NpmSource: the npm found
  fs::path data_dir;  // BundledNode: the prepared data directory
  bool index_js = false;  // BundledNode: home/backend/src/index.js exists
  std::optional<std::string> prompt_key;  // none: the variable is removed
  proc::Environment shell_env;
};

struct CompanionInputs {
  fs::path dir;  // the cloud-server folder
  fs::path npm;
  std::vector<EnvEntry> env_file;  // .env.local entries, file order
  proc::Environment shell_env;
};

struct LaunchPlan {
  fs::path program;
  std::vector<std::string> args;
  fs::path cwd;
  proc::Environment env;
  std::vector<std::string> log_lines;  // info lines logged before the spawn
  std::string creation_error;          // prefix of the system error: "spawn sidecar: "
  std::string outer_error;             // "spawn sidecar backend failed"; empty for the companion

  // stdin on the null device, both outputs piped, a process group of its own,
  // and SIGTERM when the shell ends.
  proc::SpawnOptions spawn_options() const;
};

LaunchPlan backend_plan(const BackendInputs& in);
LaunchPlan companion_plan(const CompanionInputs& in);

}  // namespace glimmora::backend
