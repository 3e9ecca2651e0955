/*
 * Tests how the setup code finds, checks and completes the backend source home. find_source_home
 * tries a fixed, ordered list of thirteen candidate places, takes the first where both backend and
 * frontend package.json exist, returns it resolved, and otherwise lists every candidate it tried
 * in its error. check_source_home then requires installed dependencies, a built frontend and a
 * config, copying the example when needed; find_sidecar picks a binary, and
 * discover_backend_source runs the steps in turn. Most tests build a temporary tree, point
 * environment variables and the working directory into it through scoped guards, and check both
 * results and captured log lines.
 */
#include "setup/source_discovery.hpp"

#include <gtest/gtest.h>

#include "setup/test_env.hpp"

namespace glimmora::setup {
namespace {

using testing::LogCapture;
using testing::ScopedCwd;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

// Writes the two files a complete project has; a backend file alone does not qualify.
void make_project(const fs::path& dir) {
  write_file(dir / "backend" / "package.json", "{}");
  write_file(dir / "frontend" / "package.json", "{}");
}

// Every case runs with XDG_DATA_HOME, HOME and the working directory inside
// its own temporary root; "{root}" in a variable's value stands for it.
struct DiscoveryCase {
  const char* name;
  // nullopt leaves the variable out of the case, while an empty string sets it empty, which the
  // error still lists.
  std::optional<std::string> glimmora_var;
  std::optional<std::string> pelago_var;
  std::vector<std::string> projects;       // complete projects, relative to root
  std::vector<std::string> backend_only;   // backend/package.json without frontend
  std::vector<std::pair<std::string, std::string>> links;  // link -> target
  // Replaces bases.exe_dir, so bundle candidates are looked for under root instead of beside the
  // test binary.
  std::optional<std::string> exe_dir;      // overrides the executable's directory
  // Removes the working directory after entering it.
  bool delete_cwd = false;
  // Setting it makes the case expect success, and then expect_label is read as well; without it
  // the two error lists are checked.
  std::optional<std::string> expect_home;  // relative to root
  std::optional<std::string> expect_label;
  std::vector<std::string> expect_in_error;
  std::vector<std::string> expect_not_in_error;
};

// Replaces every "{root}", six characters long, with the root path.
std::string expand(std::string s, const fs::path& root) {
  for (auto at = s.find("{root}"); at != std::string::npos; at = s.find("{root}"))
    s.replace(at, 6, root.string());
  return s;
}

TEST(SourceDiscovery, CandidateTable) {
  // app_data is the application folder under XDG_DATA_HOME; in_home is the folder under HOME,
  // searched last.
  const std::string app_data = "xdg/com.brevaro.pelagodrama/";
  const std::string in_home = "home/Crypto代码库/短剧/";
  // Candidate order, as the not-found text lists it: the two variables, the two app data names,
  // four bundle places, three places around the working directory, then two under the home
  // directory. In the non-UTF-8 case a real project sits at the variable's path, yet neither
  // variable appears even in the error.
  const std::vector<DiscoveryCase> cases = {
      {.name = "variable wins over every other place, the bundle included",
       .glimmora_var = "{root}/mine",
       .projects = {"mine", app_data + "glimmora-viriv", "App/Resources/brevaro"},
       .exe_dir = "App/MacOS",
       .expect_home = "mine",
       .expect_label = "$GLIMMORA_VIRIV_HOME"},
      {.name = "variable through a symbolic link selects the resolved path",
       .glimmora_var = "{root}/link",
       .projects = {"real"},
       .links = {{"link", "real"}},
       .expect_home = "real",
       .expect_label = "$GLIMMORA_VIRIV_HOME"},
      {.name = "empty variable is listed and never qualifies",
       .glimmora_var = "",
       .expect_in_error = {"\n  - $GLIMMORA_VIRIV_HOME: \n"}},
      {.name = "variable that is not UTF-8 is ignored as if unset",
       .glimmora_var = "{root}/\xff\xfe",
       .pelago_var = "\xc3",
       .projects = {"\xff\xfe"},
       .expect_not_in_error = {"$GLIMMORA_VIRIV_HOME", "$PELAGO_VIRIV_HOME"}},
      {.name = "backend without frontend does not qualify; the legacy variable is next",
       .glimmora_var = "{root}/half",
       .pelago_var = "{root}/old",
       .projects = {"old"},
       .backend_only = {"half"},
       .expect_home = "old",
       .expect_label = "$PELAGO_VIRIV_HOME (legacy)"},
      {.name = "legacy name earlier in the list wins over a new name later",
       .projects = {app_data + "pelago-viriv", "w1/glimmora-viriv"},
       .expect_home = app_data + "pelago-viriv",
       .expect_label = "app_data_dir/pelago-drama (legacy)"},
      {.name = "bundle Resources",
       .projects = {"App/Resources/brevaro", "w1/glimmora-viriv"},
       .exe_dir = "App/MacOS",
       .expect_home = "App/Resources/brevaro",
       .expect_label = "bundle Resources"},
      {.name = "bundle Resources/resources (legacy)",
       .projects = {"App/Resources/resources/glimmora-viriv"},
       .exe_dir = "App/MacOS",
       .expect_home = "App/Resources/resources/glimmora-viriv",
       .expect_label = "bundle Resources/resources (legacy)"},
      {.name = "two levels above the working directory",
       .projects = {"glimmora-viriv"},
       .expect_home = "glimmora-viriv",
       .expect_label = "cwd/../../glimmora-drama"},
      {.name = "under the home directory",
       .projects = {in_home + "pelago-viriv"},
       .expect_home = in_home + "pelago-viriv",
       .expect_label = "~/Crypto代码库/短剧/pelago-drama (legacy)"},
      {.name = "a file where the directory should be does not qualify",
       .glimmora_var = "{root}/file",
       .projects = {in_home + "glimmora-viriv"},
       .links = {{"file", "/etc/passwd"}},
       .expect_home = in_home + "glimmora-viriv",
       .expect_label = "~/Crypto代码库/短剧/glimmora-drama"},
      {.name = "deleted working directory drops the three cwd candidates",
       .delete_cwd = true,
       .expect_in_error = {"app_data_dir/glimmora-drama", "~/Crypto代码库/短剧/pelago-drama (legacy)"},
       .expect_not_in_error = {"cwd/"}},
  };

  // Debug level is needed for the "checking" lines asserted below; the info level is put back
  // after the loop.
  log::set_level(spdlog::level::debug);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    for (auto& p : c.projects) make_project(root / p);
    for (auto& p : c.backend_only) write_file(root / p / "backend" / "package.json", "{}");
    // Relative targets are made absolute under root; the absolute one points at a regular file, so
    // the "file" candidate exists but is not a directory.
    for (auto& [link, target] : c.links)
      fs::create_symlink(target.starts_with("/") ? fs::path(target) : root / target, root / link);
    // w1/w2 is the working directory: root/w1 is cwd/.. and root itself is cwd/../.., which is why
    // "glimmora-viriv" at root answers the two-levels case and w1/glimmora-viriv serves as a
    // lower-ranked competitor.
    fs::create_directories(root / "w1" / "w2");
    fs::create_directories(root / "home");

    auto expand_opt = [&](const std::optional<std::string>& v) {
      return v ? std::optional<std::string>(expand(*v, root.path())) : std::nullopt;
    };
    ScopedEnv g("GLIMMORA_VIRIV_HOME", expand_opt(c.glimmora_var));
    ScopedEnv p("PELAGO_VIRIV_HOME", expand_opt(c.pelago_var));
    ScopedEnv x("XDG_DATA_HOME", (root / "xdg").string());
    ScopedEnv h("HOME", (root / "home").string());
    ScopedCwd cwd(root / "w1" / "w2");
    // With the directory gone the three cwd candidates are expected to vanish from the list, not
    // to be tried and fail.
    if (c.delete_cwd) fs::remove(root / "w1" / "w2");

    // Read after the environment and working directory are set for this case.
    auto bases = DiscoveryBases::current();
    if (c.exe_dir) {
      fs::create_directories(root / *c.exe_dir);  // the executable's directory always exists
      bases.exe_dir = root / *c.exe_dir;
    }
    LogCapture logs;
    auto found = find_source_home(bases);

    if (c.expect_home) {
      ASSERT_TRUE(found.has_value()) << found.error().message;
      // Compared with the canonical path, so a symbolic link in the variable yields the real
      // directory.
      EXPECT_EQ(*found, fs::canonical(root / *c.expect_home));
      // The info line names the winner by its label, and the debug line pairs that label with the
      // same resolved path that was returned.
      EXPECT_TRUE(logs.has(log::kSetup, spdlog::level::info, "[setup] selected source via " + *c.expect_label));
      EXPECT_TRUE(logs.has(log::kSetup, spdlog::level::debug,
                           "[setup] checking " + *c.expect_label + " = " + found->string()));
    } else {
      ASSERT_FALSE(found.has_value());
      for (auto& s : c.expect_in_error) EXPECT_NE(found.error().message.find(s), std::string::npos) << s;
      for (auto& s : c.expect_not_in_error) EXPECT_EQ(found.error().message.find(s), std::string::npos) << s;
    }
  }
  log::set_level(spdlog::level::info);
}

// The whole not-found text, every candidate listed as tried (uncanonicalised
// where the place does not exist, resolved where it does).
TEST(SourceDiscovery, NotFoundMessageListsEveryCandidate) {
  TempDir root;
  fs::create_directories(root / "w1" / "w2");
  fs::create_directories(root / "xdg");
  fs::create_directories(root / "App" / "MacOS");
  // Exists without package.json files, so it fails while still printing in resolved form, both for
  // the legacy variable and for the bundle Resources entry.
  fs::create_directories(root / "App" / "Resources" / "brevaro");  // exists, but empty
  ScopedEnv g("GLIMMORA_VIRIV_HOME", "");
  // Spelled through MacOS/.., which the message shows collapsed to App/Resources/brevaro.
  ScopedEnv p("PELAGO_VIRIV_HOME", (root / "App" / "MacOS" / ".." / "Resources" / "brevaro").string());
  ScopedEnv x("XDG_DATA_HOME", (root / "xdg").string());
  ScopedEnv h("HOME", (root / "home").string());
  ScopedCwd cwd(root / "w1" / "w2");
  auto bases = DiscoveryBases::current();
  bases.exe_dir = root / "App" / "MacOS";

  auto found = find_source_home(bases);
  ASSERT_FALSE(found.has_value());
  const std::string r = root.path().string();
  const std::string data = r + "/xdg/com.brevaro.pelagodrama";
  // The bundle places below Resources do not exist, so their paths keep MacOS/.. as built from
  // exe_dir.
  const std::string exe = r + "/App/MacOS/../Resources";
  const std::string cwd_dir = r + "/w1/w2";
  // The two variables come first even when one is empty, and a blank line separates the list from
  // the closing instruction.
  EXPECT_EQ(found.error().message,
            "未找到 glimmora-drama 源码目录。已尝试以下位置：\n"
            "  - $GLIMMORA_VIRIV_HOME: \n"
            "  - $PELAGO_VIRIV_HOME (legacy): " + r + "/App/Resources/brevaro\n"
            "  - app_data_dir/glimmora-drama: " + data + "/glimmora-viriv\n"
            "  - app_data_dir/pelago-drama (legacy): " + data + "/pelago-viriv\n"
            "  - bundle Resources: " + r + "/App/Resources/brevaro\n"
            "  - bundle Resources (legacy): " + exe + "/glimmora-viriv\n"
            "  - bundle Resources/resources: " + exe + "/resources/brevaro\n"
            "  - bundle Resources/resources (legacy): " + exe + "/resources/glimmora-viriv\n"
            "  - cwd/../glimmora-drama: " + cwd_dir + "/../glimmora-viriv\n"
            "  - cwd/../../glimmora-drama: " + cwd_dir + "/../../glimmora-viriv\n"
            "  - cwd/../pelago-drama (legacy): " + cwd_dir + "/../pelago-viriv\n"
            "  - ~/Crypto代码库/短剧/glimmora-drama: " + r + "/home/Crypto代码库/短剧/glimmora-viriv\n"
            "  - ~/Crypto代码库/短剧/pelago-drama (legacy): " + r + "/home/Crypto代码库/短剧/pelago-viriv\n"
            "\n"
            "请先运行 `bash scripts/setup.sh` 或设置 GLIMMORA_VIRIV_HOME 环境变量。");
}

// With no candidates, the header's line feed meets the two that end the list directly, giving
// three in a row.
TEST(SourceDiscovery, NoCandidatesAtAllGivesThreeLineFeedsInARow) {
  EXPECT_EQ(not_found_message({}),
            "未找到 glimmora-drama 源码目录。已尝试以下位置：\n\n\n"
            "请先运行 `bash scripts/setup.sh` 或设置 GLIMMORA_VIRIV_HOME 环境变量。");
}

// Defaults describe a ready home; each case turns off or adds one thing.
struct CheckCase {
  const char* name;
  bool node_modules = true;
  bool dist = true;
  bool index_html = true;
  std::optional<std::string> config;   // content of config.yaml
  std::optional<std::string> example;  // content of config.example.yaml
  // Creates config.yaml as a directory so the copy from the example has to fail.
  bool config_is_dir = false;
  std::optional<std::string> expect_error;  // "{home}" stands for the home
  bool expect_cause = false;  // the copy error is kept as the cause
  std::optional<std::string> expect_config;  // content afterwards
  // Checked in every case, so the copy line's absence is asserted too.
  bool expect_created_line = false;
};

TEST(SourceDiscovery, SourceChecksTable) {
  // The expected hint names the setup script by absolute path when project_dir() is known and
  // relatively otherwise.
  const std::string setup_sh =
      project_dir() ? project_dir()->string() + "/scripts/setup.sh" : std::string("scripts/setup.sh");
  // The cases fix the check order: missing backend dependencies are reported even when the
  // frontend is missing too, the frontend comes before the config, and an existing config is kept
  // as is though an example sits beside it.
  const std::vector<CheckCase> cases = {
      {.name = "ready as is", .config = "a: 1", .example = "b: 2", .expect_config = "a: 1"},
      {.name = "config created from the example", .example = "b: 2", .expect_config = "b: 2",
       .expect_created_line = true},
      {.name = "dependencies missing", .node_modules = false, .config = "a: 1",
       .expect_error = "后端依赖未安装。请先运行：\n  bash " + setup_sh},
      {.name = "dependencies checked before the frontend", .node_modules = false, .dist = false,
       .expect_error = "后端依赖未安装。请先运行：\n  bash " + setup_sh},
      {.name = "frontend index missing", .index_html = false, .config = "a: 1",
       .expect_error = "前端未预构建。请运行：\n  cd {home}/frontend && npx nuxt generate && cp -r .output/public/* dist/\n"
                       "或直接：\n  bash " + setup_sh},
      {.name = "frontend dist missing", .dist = false, .index_html = false,
       .expect_error = "前端未预构建。请运行：\n  cd {home}/frontend && npx nuxt generate && cp -r .output/public/* dist/\n"
                       "或直接：\n  bash " + setup_sh},
      {.name = "no config and no example", .expect_error = "缺少配置：{home}/backend/configs/config.yaml"},
      {.name = "example cannot be copied over a directory", .example = "b: 2", .config_is_dir = true,
       .expect_error = "无法创建 {home}/backend/configs/config.yaml", .expect_cause = true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir home;
    make_project(home.path());
    if (c.node_modules) fs::create_directories(home / "backend" / "node_modules");
    if (c.dist) fs::create_directories(home / "frontend" / "dist");
    if (c.index_html) write_file(home / "frontend" / "dist" / "index.html", "<html>");
    // The configs directory always exists, so only the files in it vary.
    fs::create_directories(home / "backend" / "configs");
    const auto config = home / "backend" / "configs" / "config.yaml";
    if (c.config) write_file(config, *c.config);
    if (c.config_is_dir) fs::create_directories(config);
    if (c.example) write_file(home / "backend" / "configs" / "config.example.yaml", *c.example);

    LogCapture logs;
    auto checked = check_source_home(home.path());
    if (c.expect_error) {
      ASSERT_FALSE(checked.has_value());
      std::string want = *c.expect_error;
      for (auto at = want.find("{home}"); at != std::string::npos; at = want.find("{home}"))
        want.replace(at, 6, home.path().string());
      EXPECT_EQ(checked.error().message, want);
      if (c.expect_cause) {
        // The copy failure is kept as the cause under the error, with its own non-empty message.
        ASSERT_TRUE(checked.error().cause);
        EXPECT_FALSE(checked.error().cause->message.empty());
      }
    } else {
      ASSERT_TRUE(checked.has_value()) << checked.error().message;
      EXPECT_EQ(testing::read_file(config), *c.expect_config);
    }
    EXPECT_EQ(logs.has(log::kSetup, spdlog::level::info, "[setup] 已从 config.example.yaml 创建 config.yaml"),
              c.expect_created_line);
  }
}

// find_sidecar prefers the bundled binary under the resource directory, but only when that
// directory is known and the entry is not a directory; otherwise it falls back to the development
// binary in the project, and with neither it returns nothing and logs that npm-source mode
// follows.
TEST(SourceDiscovery, SidecarTable) {
  struct Case {
    const char* name;
    bool resource_binary;
    bool resource_binary_is_dir;
    bool dev_binary;
    bool resource_dir_known;
    const char* expect;  // "resource", "dev" or nullptr
  };
  const Case cases[] = {
      {"bundled sidecar", true, false, true, true, "resource"},
      {"development build when none is bundled", false, false, true, true, "dev"},
      {"a directory is not a sidecar", false, true, true, true, "dev"},
      {"no resource directory", true, false, true, false, "dev"},
      {"none at all", false, false, false, true, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    const auto resource = root / "share";
    const auto project = root / "project";
    const auto bundled = resource / "binaries" / "glimmora-backend";
    // The development name comes from dev_sidecar_name(), so the test does not spell it.
    const auto dev = project / "binaries" / dev_sidecar_name();
    if (c.resource_binary) write_file(bundled, "#!/bin/sh\n");
    if (c.resource_binary_is_dir) fs::create_directories(bundled);
    if (c.dev_binary) write_file(dev, "#!/bin/sh\n");

    LogCapture logs;
    // nullopt stands for an unknown resource directory, so even an existing bundled binary is
    // passed over.
    auto found = find_sidecar(c.resource_dir_known ? std::optional(resource) : std::nullopt, project);
    if (!c.expect) {
      EXPECT_FALSE(found.has_value());
      // This and the found line go to the app logger, though their text carries the setup tag.
      EXPECT_TRUE(logs.has(log::kApp, spdlog::level::info, "[setup] no sidecar; will use npm-source mode"));
      continue;
    }
    const auto want = std::string(c.expect) == "resource" ? bundled : dev;
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(*found, want);
    EXPECT_TRUE(logs.has(log::kApp, spdlog::level::info, "[setup] sidecar binary found: " + want.string()));
  }
}

// The set-up steps in order: the home line comes between discovery and the
// checks, so a home that fails its checks is still named in the log.
TEST(SourceDiscovery, SetUpStepsInOrder) {
  struct Case {
    const char* name;
    bool ready;
    std::optional<std::string> expect_error_prefix;
  };
  const Case cases[] = {
      {"ready home", true, std::nullopt},
      {"home without dependencies", false, "后端依赖未安装。"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    const auto home = root / "glimmora-viriv";
    make_project(home);
    // Only node_modules varies; everything else makes a ready home, so the failing case fails at
    // the dependency check.
    if (c.ready) fs::create_directories(home / "backend" / "node_modules");
    fs::create_directories(home / "frontend" / "dist");
    write_file(home / "frontend" / "dist" / "index.html", "<html>");
    write_file(home / "backend" / "configs" / "config.yaml", "a: 1");
    // The variable is the first candidate, so discovery picks this home.
    ScopedEnv g("GLIMMORA_VIRIV_HOME", home.string());

    LogCapture logs;
    // Called without arguments, so it relies on the environment set just above.
    auto found = discover_backend_source();
    // Expected in both cases, the failing one included.
    EXPECT_TRUE(logs.has(log::kApp, spdlog::level::info, "[setup] glimmora-drama home: " + home.string()));
    if (c.expect_error_prefix) {
      ASSERT_FALSE(found.has_value());
      EXPECT_TRUE(found.error().message.starts_with(*c.expect_error_prefix)) << found.error().message;
      EXPECT_FALSE(logs.contains("sidecar"));  // discovery stopped before the sidecar lookup
    } else {
      ASSERT_TRUE(found.has_value()) << found.error().message;
      EXPECT_EQ(found->home, home);
      EXPECT_TRUE(logs.contains("sidecar"));
    }
  }
}

}  // namespace
}  // namespace glimmora::setup
