/*
 * Finds the backend source home and checks that it can run. DiscoveryBases::current gathers
 * environment variables and directories, source_candidates turns them into an ordered list of
 * places, and select_source_home canonicalises them and takes the first that holds both
 * package.json files. check_source_home then checks installed dependencies and a built frontend,
 * and creates config.yaml from its example when missing. discover_backend_source chains these,
 * stopping at the first failure, and adds any prebuilt sidecar find_sidecar reports.
 */
#include "setup/source_discovery.hpp"

#include <cstdlib>
#include <system_error>

#include "core/log.hpp"
#include "core/paths.hpp"
#include "core/process.hpp"
#include "core/try.hpp"
#include "core/utf8.hpp"

namespace glimmora::setup {
namespace {

// A variable counts only when it is set and valid UTF-8; an empty value still
// counts (it is listed, and never qualifies).
std::optional<std::string> utf8_env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  std::string value(v);
  if (!utf8::valid(value)) return std::nullopt;
  return value;
}

// The error_code overload makes a permission error or broken path count as "not there" instead of
// throwing.
bool is_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

bool qualifies(const fs::path& p) {
  return is_dir(p) && is_file(p / "backend" / "package.json") && is_file(p / "frontend" / "package.json");
}


// OS and generic codes get the text proc::os_error_text gives for their number; other categories
// use their own message.
std::string error_code_text(const std::error_code& ec) {
  if (ec.category() == std::system_category() || ec.category() == std::generic_category())
    return proc::os_error_text(ec.value());
  return ec.message();
}

}  // namespace

std::optional<fs::path> project_dir() {
#ifdef GLIMMORA_PROJECT_DIR
  return fs::path(GLIMMORA_PROJECT_DIR);
#else
  return std::nullopt;
#endif
}

std::string setup_script() {
  if (auto dir = project_dir()) return dir->string() + "/scripts/setup.sh";
  return "scripts/setup.sh";
}

std::string dev_sidecar_name() { return std::string("glimmora-backend-") + GLIMMORA_TARGET_TRIPLE; }

DiscoveryBases DiscoveryBases::current() {
  DiscoveryBases b;
  b.glimmora_home_var = utf8_env("GLIMMORA_VIRIV_HOME");
  b.pelago_home_var = utf8_env("PELAGO_VIRIV_HOME");
  b.app_data_dir = paths::app_data_dir();
  // An executable path without a parent leaves exe_dir absent, which drops the four bundle
  // candidates.
  if (auto exe = paths::executable_path(); exe && exe->has_parent_path()) b.exe_dir = exe->parent_path();
  std::error_code ec;
  auto cwd = fs::current_path(ec);
  // A failing or empty working directory leaves cwd absent, dropping its three candidates.
  if (!ec && !cwd.empty()) b.cwd = cwd;
  b.home = paths::home_dir();
  return b;
}

// Order decides the winner: the environment variables come first, then app data, the bundle, the
// working directory's parents and home.
std::vector<SourceCandidate> source_candidates(const DiscoveryBases& b) {
  std::vector<SourceCandidate> list;
  if (b.glimmora_home_var) list.push_back({"$GLIMMORA_VIRIV_HOME", fs::path(*b.glimmora_home_var)});
  if (b.pelago_home_var) list.push_back({"$PELAGO_VIRIV_HOME (legacy)", fs::path(*b.pelago_home_var)});
  if (b.app_data_dir) {
    list.push_back({"app_data_dir/glimmora-drama", *b.app_data_dir / "glimmora-viriv"});
    list.push_back({"app_data_dir/pelago-drama (legacy)", *b.app_data_dir / "pelago-viriv"});
  }
  if (b.exe_dir) {
    auto res = *b.exe_dir / ".." / "Resources";
    list.push_back({"bundle Resources", res / "brevaro"});
    list.push_back({"bundle Resources (legacy)", res / "glimmora-viriv"});
    list.push_back({"bundle Resources/resources", res / "resources" / "brevaro"});
    list.push_back({"bundle Resources/resources (legacy)", res / "resources" / "glimmora-viriv"});
  }
  if (b.cwd) {
    list.push_back({"cwd/../glimmora-drama", *b.cwd / ".." / "glimmora-viriv"});
    list.push_back({"cwd/../../glimmora-drama", *b.cwd / ".." / ".." / "glimmora-viriv"});
    list.push_back({"cwd/../pelago-drama (legacy)", *b.cwd / ".." / "pelago-viriv"});
  }
  if (b.home) {
    auto dir = *b.home / "Crypto代码库" / "短剧";
    list.push_back({"~/Crypto代码库/短剧/glimmora-drama", dir / "glimmora-viriv"});
    list.push_back({"~/Crypto代码库/短剧/pelago-drama (legacy)", dir / "pelago-viriv"});
  }
  return list;
}

std::string not_found_message(const std::vector<SourceCandidate>& candidates) {
  std::string list;
  // One "  - label: path" line per candidate, with no trailing newline before the closing text.
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (i > 0) list += '\n';
    list += "  - " + candidates[i].label + ": " + candidates[i].path.string();
  }
  return "未找到 glimmora-drama 源码目录。已尝试以下位置：\n" + list +
         "\n\n请先运行 `bash scripts/setup.sh` 或设置 GLIMMORA_VIRIV_HOME 环境变量。";
}

Result<fs::path> select_source_home(std::vector<SourceCandidate> candidates) {
  // A path that cannot be canonicalised, such as one that does not exist, keeps its built form,
  // and that is what the failure message lists.
  for (auto& c : candidates) {
    std::error_code ec;
    auto canonical = fs::canonical(c.path, ec);
    if (!ec) c.path = std::move(canonical);
  }
  for (const auto& c : candidates) {
    log::debug(log::kSetup, "[setup] checking " + c.label + " = " + c.path.string());
    // The first qualifying candidate ends the search; later ones are neither checked nor logged.
    if (qualifies(c.path)) {
      log::info(log::kSetup, "[setup] selected source via " + c.label);
      return c.path;
    }
  }
  return fail(not_found_message(candidates));
}

Result<fs::path> find_source_home(const DiscoveryBases& bases) { return select_source_home(source_candidates(bases)); }
Result<fs::path> find_source_home() { return find_source_home(DiscoveryBases::current()); }

Result<void> check_source_home(const fs::path& home) {
  // Checks run in this order and only the first failure is reported, so a missing node_modules
  // hides a missing frontend build.
  if (!is_dir(home / "backend" / "node_modules")) return fail("后端依赖未安装。请先运行：\n  bash " + setup_script());

  auto frontend = home / "frontend";
  if (!is_dir(frontend / "dist") || !is_file(frontend / "dist" / "index.html"))
    return fail("前端未预构建。请运行：\n  cd " + frontend.string() +
                " && npx nuxt generate && cp -r .output/public/* dist/\n或直接：\n  bash " + setup_script());

  auto configs = home / "backend" / "configs";
  auto config = configs / "config.yaml";
  // An existing config.yaml is never touched; only a missing one is created from the example.
  if (!is_file(config)) {
    auto example = configs / "config.example.yaml";
    if (!is_file(example)) return fail("缺少配置：" + config.string());
    std::error_code ec;
    fs::copy_file(example, config, fs::copy_options::overwrite_existing, ec);
    // The cause carries the OS's text for the copy error.
    if (ec) return fail("无法创建 " + config.string(), Error(error_code_text(ec)));
    log::info(log::kSetup, "[setup] 已从 config.example.yaml 创建 config.yaml");
  }
  return {};
}

std::optional<fs::path> find_sidecar(const std::optional<fs::path>& resource_dir,
                                     const std::optional<fs::path>& project) {
  std::optional<fs::path> found;
  // The resource directory's plain name is tried first; the project's target-specific name only
  // when that is absent.
  if (resource_dir && is_file(*resource_dir / "binaries" / "glimmora-backend")) {
    found = *resource_dir / "binaries" / "glimmora-backend";
  } else if (project && is_file(*project / "binaries" / dev_sidecar_name())) {
    found = *project / "binaries" / dev_sidecar_name();
  }
  if (found) {
    log::info(log::kApp, "[setup] sidecar binary found: " + found->string());
  } else {
    log::info(log::kApp, "[setup] no sidecar; will use npm-source mode");
  }
  return found;
}

std::optional<fs::path> find_sidecar() { return find_sidecar(paths::resource_dir(), project_dir()); }

Result<BackendSource> discover_backend_source() {
  // TRY returns the discovery error as it stands, so the caller sees the not-found message itself.
  auto home = TRY(find_source_home());
  log::info(log::kApp, "[setup] glimmora-drama home: " + home.string());
  TRY(check_source_home(home));
  return BackendSource{home, find_sidecar()};
}

}  // namespace glimmora::setup
