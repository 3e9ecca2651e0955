#pragma once
// Shell commands run through the real dispatcher, with the per-user and data
// directories in a temporary directory and a recording opener on PATH.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "backend/supervisor.hpp"
#include "bridge/dispatcher.hpp"
#include "core/shell_context.hpp"
#include "main_queue.hpp"
#include "recording_opener.hpp"
#include "shell/shell_commands.hpp"

namespace glimmora::shell {

struct ShellFixture : ::testing::Test {
  testing::TempDir home;
  testing::RecordingOpener opener;
  StateRegistry state;
  testing::MainQueue main;  // before the pool: outlives every task
  TaskPool pool{1};
  ShellContext ctx{state, pool, nullptr};
  bridge::Dispatcher dispatcher{pool, main.poster()};
  std::shared_ptr<backend::BackendSupervisor> supervisor;

  std::filesystem::path config_home() const { return home.path() / "config"; }
  std::filesystem::path data_home() const { return home.path() / "data"; }
  std::filesystem::path settings_file() const { return config_home() / "com.brevaro.pelagodrama" / "config.json"; }

  void SetUp() override {
    ::setenv("HOME", home.path().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", config_home().c_str(), 1);
    ::setenv("XDG_DATA_HOME", data_home().c_str(), 1);
    register_shell_commands(dispatcher, ctx);
  }

  void register_supervisor(const std::filesystem::path& source_home) {
    supervisor = std::make_shared<backend::BackendSupervisor>(source_home, std::nullopt, backend::SupervisorContents{});
    state.manage(supervisor);
  }

  // Main-thread commands reply before dispatch returns, the others once the
  // main queue brings their reply back.
  bridge::Reply call(const std::string& name, Json args = Json::object()) {
    std::optional<bridge::Reply> got;
    dispatcher.dispatch(name, std::move(args), [&](bridge::Reply r) { got = std::move(r); });
    main.drain_until([&] { return got.has_value(); });
    EXPECT_TRUE(got.has_value());
    return got.value_or(std::unexpected(std::string("no reply")));
  }
};

}  // namespace glimmora::shell
