// The demo source home run for real: the backend on its private runtime (with
// the companion beside it), a configuration stored, a restart that snapshots
// the database, the configuration still there, and nothing left afterwards.
#include <gtest/gtest.h>

#include "backend/supervisor.hpp"
#include "backend_test_support.hpp"
#include "core/paths.hpp"
#include "setup/test_env.hpp"

namespace glimmora::backend {
namespace {

namespace fs = std::filesystem;
using testing::http_request;
using testing::ScopedEnv;
using testing::TempDir;
using testing::wait_until;

// Asks lsof for the PIDs listening on the port. Any output means a listener remains, and a failed
// lsof run counts as no listener.
bool listening(std::uint16_t port) {
  auto out = proc::run_capture("/usr/bin/lsof", {"-nP", "-iTCP:" + std::to_string(port), "-sTCP:LISTEN", "-t"});
  return out && !out->out.empty();
}

// A 2xx or 3xx reply counts as healthy. No reply at all does not.
bool healthy(std::uint16_t port, const char* path) {
  auto r = http_request(port, "GET", path);
  return r && r->status >= 200 && r->status < 400;
}

TEST(DemoHome, RunRestartAndStopLeavesNothingBehind) {
  const fs::path home = fs::path(GLIMMORA_SOURCE_DIR) / "demo" / "glimmora-viriv";
  // Needs both the tsx CLI and the private node runtime under the demo home. Without them the test
  // is skipped.
  if (!fs::exists(home / "backend" / "node_modules" / "tsx" / "dist" / "cli.mjs") ||
      !fs::exists(home / "backend" / ".runtime" / "node"))
    GTEST_SKIP() << "demo home not prepared (bash scripts/setup.sh)";

  TempDir xdg;
  ScopedEnv data_home("XDG_DATA_HOME", xdg.path().string());
  const auto data = xdg / std::string(paths::kAppIdentifier) / "data";
  auto logs = std::make_shared<LogBuffer>();
  // The key provider always returns 64 'c' characters, so the run needs no keyring.
  auto supervisor = std::make_shared<BackendSupervisor>(
      home, std::nullopt, SupervisorContents(logs, [] { return std::optional<std::string>(std::string(64, 'c')); }));

  // Reads the child PIDs under the contents lock. Later they are passed to group_gone as
  // process-group ids.
  auto groups = [&] {
    std::vector<pid_t> out;
    auto guard = supervisor->contents.lock();
    for (auto& c : (*guard)->children) out.push_back(c.pid());
    return out;
  };
  {
    auto guard = supervisor->contents.lock();
    ASSERT_TRUE(spawn_servers(**guard, home, std::nullopt).has_value());
    EXPECT_EQ((*guard)->mode, BackendMode::BundledNode);
  }
  const auto first_run = groups();
  ASSERT_TRUE(wait_until([] { return healthy(5679, "/api/v1/health"); }, std::chrono::seconds(60)))
      << ::testing::PrintToString(logs->last(50));
  // The companion only runs when cloud-server sits beside the demo home. Two children and a
  // healthy port 4000 are expected only then.
  const bool companion = fs::is_directory(home.parent_path() / "cloud-server");
  if (companion) {
    EXPECT_EQ(first_run.size(), 2u);
    EXPECT_TRUE(wait_until([] { return healthy(4000, "/health"); }, std::chrono::seconds(30)));
  }
  // The first start finds no database, so nothing is snapshotted yet.
  EXPECT_FALSE(fs::exists(data / "backups"));  // first run: no database yet, no snapshot

  const std::string entry =
      R"({"service_type":"llm","provider":"demo","name":"kept-across-restarts","base_url":"https://example.invalid/v1",)"
      R"("api_key":"k","model":["m1"],"priority":1})";
  auto posted = http_request(5679, "POST", "/api/v1/ai-configs", entry);
  ASSERT_TRUE(posted.has_value());
  EXPECT_LT(posted->status, 300) << posted->body;

  ASSERT_TRUE(restart_servers(*supervisor).has_value());
  // The restart must have ended every group of the first run before returning.
  for (pid_t g : first_run) EXPECT_TRUE(testing::group_gone(g)) << g;
  const auto second_run = groups();
  ASSERT_TRUE(wait_until([] { return healthy(5679, "/api/v1/health"); }, std::chrono::seconds(60)));
  std::size_t snapshots = 0;
  for (auto& e : fs::directory_iterator(data / "backups"))
    if (e.path().extension() == ".db") ++snapshots;
  // Preparing for the second start snapshots the database once, while it holds the posted entry.
  EXPECT_EQ(snapshots, 1u);
  auto listed = http_request(5679, "GET", "/api/v1/ai-configs");
  ASSERT_TRUE(listed.has_value());
  // The entry survives the restart in the database itself.
  EXPECT_NE(listed->body.find("kept-across-restarts"), std::string::npos) << listed->body;

  {
    auto guard = supervisor->contents.lock();
    // Kills the children under the lock. Afterwards no group may survive and neither port may
    // still have a listener.
    kill_servers(**guard);
  }
  for (pid_t g : second_run) EXPECT_TRUE(testing::group_gone(g)) << g;
  EXPECT_FALSE(listening(5679));
  EXPECT_FALSE(listening(4000));
}

}  // namespace
}  // namespace glimmora::backend
