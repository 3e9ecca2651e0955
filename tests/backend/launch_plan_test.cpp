/*
 * Checks the launch plans built for the backend in each of its three modes and for the companion
 * server, without starting any process. Each case feeds inputs with a made-up shell environment.
 * It compares program, arguments, working directory, the full ordered environment, log lines and
 * error prefixes. The spawn options derived from a plan must repeat these and ask for null stdin,
 * piped output, a new process group and death with the parent.
 */
#include "backend/launch_plan.hpp"

#include <gtest/gtest.h>

namespace glimmora::backend {
namespace {

// A made-up shell environment: a PATH with an empty piece, a repeat and a
// directory of its own; values the launches must replace, keep or remove.
const std::vector<std::pair<std::string, std::string>> kShell = {
    {"HOME", "/home/me"},
    {"PATH", "/usr/bin::/home/me/bin:/usr/bin"},
    {"PORT", "1"},
    {"PROMPT_IP_CACHE_KEY", "from-the-shell"},
    {"FORCE_COLOR", "7"},
    {"GLIMMORA_HOME", "/shell/home"},
    {"LANG", "C.UTF-8"},
};
// The fixed search path, followed by the shell PATH's only extra directory. From
// "/usr/bin::/home/me/bin:/usr/bin", the empty piece and both /usr/bin entries are dropped,
// leaving "/home/me/bin" at the end.
const std::string kLaunchPath =
    "/opt/homebrew/bin:/opt/homebrew/sbin:/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin:/home/me/bin";
// A 64-character key to pass in.
const std::string kKey(64, 'a');

struct Case {
  const char* name;
  BackendInputs in;
  std::string program;
  std::vector<std::string> args;
  // Shell variables keep their positions even when a value is replaced, and variables the plan
  // adds come after them.
  std::vector<std::string> env;  // every entry, in order
  std::vector<std::string> log_lines;
  std::string creation_error, outer_error;
};

TEST(LaunchPlan, BackendTable) {
  // In bundled mode, the runtime directory goes before the launch path and the script is
  // src/index.js or src/index.ts by index_js. The shell's PROMPT_IP_CACHE_KEY is replaced by the
  // given key, or removed when none is given. The sidecar keeps FORCE_COLOR=7 and sets
  // GLIMMORA_HOME and PELAGO_HOME to the home. In npm mode, the shell's key "x" is dropped, and a
  // PATH holding a non-UTF-8 byte yields the bare fixed path.
  const std::vector<Case> cases = {
      {"private runtime, src/index.js, a key",
       {.home = "/h", .mode = BackendMode::BundledNode, .data_dir = "/d", .index_js = true, .prompt_key = kKey,
        .shell_env = proc::Environment::from(kShell)},
       "/h/backend/.runtime/node",
       {"/h/backend/node_modules/tsx/dist/cli.mjs", "src/index.js"},
       {"HOME=/home/me", "PATH=/h/backend/.runtime:" + kLaunchPath, "PORT=5679", "PROMPT_IP_CACHE_KEY=" + kKey,
        "FORCE_COLOR=0", "GLIMMORA_HOME=/shell/home", "LANG=C.UTF-8", "NODE_ENV=production",
        "DB_PATH=/d/pelago_viriv.db", "STORAGE_PATH=/d/static", "CLOUD_BASE_URL=https://api.cloud.brevaro.studio/v1",
        "AI_CLOUD_PROXY=1"},
       {"[backend] bundled-node mode: node=/h/backend/.runtime/node cwd=/h/backend data=/d"},
       "spawn bundled node: ",
       "spawn bundled-node backend failed"},
      {"private runtime without src/index.js, no key",
       {.home = "/h", .mode = BackendMode::BundledNode, .data_dir = "/d", .shell_env = proc::Environment::from(kShell)},
       "/h/backend/.runtime/node",
       {"/h/backend/node_modules/tsx/dist/cli.mjs", "src/index.ts"},
       {"HOME=/home/me", "PATH=/h/backend/.runtime:" + kLaunchPath, "PORT=5679", "FORCE_COLOR=0",
        "GLIMMORA_HOME=/shell/home", "LANG=C.UTF-8", "NODE_ENV=production", "DB_PATH=/d/pelago_viriv.db",
        "STORAGE_PATH=/d/static", "CLOUD_BASE_URL=https://api.cloud.brevaro.studio/v1", "AI_CLOUD_PROXY=1"},
       {"[backend] bundled-node mode: node=/h/backend/.runtime/node cwd=/h/backend data=/d"},
       "spawn bundled node: ",
       "spawn bundled-node backend failed"},
      {"sidecar: FORCE_COLOR inherited, the home named twice",
       {.home = "/h", .mode = BackendMode::Sidecar, .sidecar = "/bin/side", .prompt_key = kKey,
        .shell_env = proc::Environment::from(kShell)},
       "/bin/side",
       {},
       {"HOME=/home/me", "PATH=" + kLaunchPath, "PORT=5679", "PROMPT_IP_CACHE_KEY=" + kKey, "FORCE_COLOR=7",
        "GLIMMORA_HOME=/h", "LANG=C.UTF-8", "NODE_ENV=production", "PELAGO_HOME=/h"},
       {"[backend] sidecar mode: /bin/side"},
       "spawn sidecar: ",
       "spawn sidecar backend failed"},
      {"npm, shell without PATH",
       {.home = "/h", .mode = BackendMode::NpmSource, .npm = "/usr/bin/npm",
        .shell_env = proc::Environment::from({{"PROMPT_IP_CACHE_KEY", "x"}})},
       "/usr/bin/npm",
       {"start"},
       {"PATH=/opt/homebrew/bin:/opt/homebrew/sbin:/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin",
        "NODE_ENV=production", "PORT=5679", "FORCE_COLOR=0"},
       {"[backend] npm-source mode, npm=/usr/bin/npm", "[backend] cwd: /h/backend"},
       "spawn npm start: ",
       "spawn npm backend failed"},
      {"npm, a PATH that is not UTF-8 counts as empty",
       {.home = "/h", .mode = BackendMode::NpmSource, .npm = "/n/npm", .prompt_key = kKey,
        .shell_env = proc::Environment::from({{"PATH", "/x\xff:/y"}})},
       "/n/npm",
       {"start"},
       {"PATH=/opt/homebrew/bin:/opt/homebrew/sbin:/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin",
        "NODE_ENV=production", "PORT=5679", "FORCE_COLOR=0", "PROMPT_IP_CACHE_KEY=" + kKey},
       {"[backend] npm-source mode, npm=/n/npm", "[backend] cwd: /h/backend"},
       "spawn npm start: ",
       "spawn npm backend failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto plan = backend_plan(c.in);
    EXPECT_EQ(plan.program, c.program);
    EXPECT_EQ(plan.args, c.args);
    // Every mode runs in the home's backend folder.
    EXPECT_EQ(plan.cwd, "/h/backend");
    EXPECT_EQ(plan.env.entries(), c.env);
    EXPECT_EQ(plan.log_lines, c.log_lines);
    EXPECT_EQ(plan.creation_error, c.creation_error);
    EXPECT_EQ(plan.outer_error, c.outer_error);

    // The options built from the plan must carry the same arguments, directory and environment.
    auto opts = plan.spawn_options();
    EXPECT_EQ(opts.args, c.args);
    EXPECT_EQ(opts.cwd, "/h/backend");
    EXPECT_EQ(opts.env->entries(), c.env);
    EXPECT_EQ(opts.in, proc::Stdio::Null);
    EXPECT_EQ(opts.out, proc::Stdio::Pipe);
    EXPECT_EQ(opts.err, proc::Stdio::Pipe);
    EXPECT_TRUE(opts.new_process_group);
    EXPECT_TRUE(opts.die_with_parent);
  }
}

TEST(LaunchPlan, CompanionTable) {
  struct CompanionCase {
    const char* name;
    std::vector<EnvEntry> env_file;
    std::vector<std::string> env;
  };
  // Without .env.local, the companion gets PORT 4000, FORCE_COLOR 0 and the launch path, and loses
  // the shell's key. With it, entries apply in file order: existing keys change in place, NODE_ENV
  // becomes development, and the repeated GREETING ends as "again", placed after the shell
  // variables.
  const std::vector<CompanionCase> cases = {
      {"no .env.local: the fixed variables, the backend's key removed",
       {},
       {"HOME=/home/me", "PATH=" + kLaunchPath, "PORT=4000", "FORCE_COLOR=0", "GLIMMORA_HOME=/shell/home",
        "LANG=C.UTF-8", "NODE_ENV=production"}},
      {".env.local entries on top, in file order, replacing earlier values",
       {{"PORT", "4100"}, {"GREETING", "hello world"}, {"NODE_ENV", "development"}, {"GREETING", "again"}},
       {"HOME=/home/me", "PATH=" + kLaunchPath, "PORT=4100", "FORCE_COLOR=0", "GLIMMORA_HOME=/shell/home",
        "LANG=C.UTF-8", "NODE_ENV=development", "GREETING=again"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto plan = companion_plan({.dir = "/c/cloud-server", .npm = "/usr/bin/npm", .env_file = c.env_file,
                                .shell_env = proc::Environment::from(kShell)});
    EXPECT_EQ(plan.program, "/usr/bin/npm");
    EXPECT_EQ(plan.args, std::vector<std::string>{"start"});
    EXPECT_EQ(plan.cwd, "/c/cloud-server");
    EXPECT_EQ(plan.env.entries(), c.env);
    EXPECT_EQ(plan.log_lines, std::vector<std::string>{"[cloud] cwd: /c/cloud-server"});
    EXPECT_EQ(plan.creation_error, "spawn cloud-server: ");
    // The companion must also die with its parent.
    EXPECT_TRUE(plan.spawn_options().die_with_parent);
  }
}

}  // namespace
}  // namespace glimmora::backend
