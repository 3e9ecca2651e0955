#pragma once
// Where the backend project lives: the source home (a directory with the
// `backend` and `frontend` projects), whether it is ready to run, and whether
// a prebuilt backend executable (the sidecar) ships beside the shell.
// Runs once, during set-up, before any process is started.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"

namespace glimmora::setup {

namespace fs = std::filesystem;

// One place that is tried; the label only appears in log lines and in the
// not-found message.
struct SourceCandidate {
  std::string label;
  fs::path path;
};

// The bases the candidate list is built from. An absent base drops its whole
// group of candidates (and they are not listed in the failure message).
struct DiscoveryBases {
  std::optional<std::string> glimmora_home_var;  // $GLIMMORA_VIRIV_HOME, when set and UTF-8
  std::optional<std::string> pelago_home_var;    // $PELAGO_VIRIV_HOME, when set and UTF-8
  std::optional<fs::path> app_data_dir;
  std::optional<fs::path> exe_dir;  // parent of the executable path as the OS reports it
  std::optional<fs::path> cwd;
  std::optional<fs::path> home;

  // The bases of this process: its environment, XDG data directory,
  // executable, working directory and home.
  static DiscoveryBases current();
};

// The thirteen candidates in trial order, as built (not canonicalised).
std::vector<SourceCandidate> source_candidates(const DiscoveryBases& bases);

// Canonicalises every candidate and takes the first whose path is a directory
// with backend/package.json and frontend/package.json; otherwise fails with
// the not-found message listing every candidate.
Result<fs::path> select_source_home(std::vector<SourceCandidate> candidates);

// "未找到 glimmora-drama 源码目录。已尝试以下位置：..." for these candidates.
std::string not_found_message(const std::vector<SourceCandidate>& candidates);

// select_source_home over the current bases.
Result<fs::path> find_source_home();
Result<fs::path> find_source_home(const DiscoveryBases& bases);

// Dependencies installed, frontend built, backend/configs/config.yaml present
// (created from config.example.yaml when missing).
Result<void> check_source_home(const fs::path& home);

// resource_dir/binaries/glimmora-backend, else (development builds only) the
// development build in the build-time project directory, else none. Never fails.
std::optional<fs::path> find_sidecar();
std::optional<fs::path> find_sidecar(const std::optional<fs::path>& resource_dir,
                                     const std::optional<fs::path>& project_dir);

// Build-time constants named by the failure texts and the sidecar lookup. A
// release build knows no project directory: nothing of the build machine is
// compiled in, and no sidecar is looked for in a checkout at run time.
std::optional<fs::path> project_dir();
std::string dev_sidecar_name();  // "glimmora-backend-" + target name
// The set-up script the failure texts name: under the project directory in a
// development build, else "scripts/setup.sh" (relative to a checkout).
std::string setup_script();

// The set-up steps that decide what to launch, in order: find_source_home,
// the "[setup] glimmora-drama home: " line, check_source_home, find_sidecar.
// The error is the discovery or check text itself.
struct BackendSource {
  fs::path home;
  std::optional<fs::path> sidecar;
};
Result<BackendSource> discover_backend_source();

}  // namespace glimmora::setup
