#pragma once
// Helpers for tests that talk to a real Secret Service. Every auth test
// program runs inside a keyring of its own (see main in keyring_support.cpp);
// tests that break their keyring for good (locking it) or need no bus at all
// run their body again in a child process.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/sinks/base_sink.h>

#include "auth/auth_commands.hpp"
#include "bridge/dispatcher.hpp"
#include "core/process.hpp"
#include "core/shell_context.hpp"

namespace glimmora::auth::test {

// Lines logged on any target while the capture lives.
class LogCapture {
 public:
  struct Line {
    std::string target;
    spdlog::level::level_enum level;
    std::string text;
  };
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<Line> lines() const;
  // Texts of the warnings logged on `target`, in order.
  std::vector<std::string> warnings(std::string_view target) const;

 private:
  class Sink;
  std::shared_ptr<Sink> sink_;
};

// The three refresh-token commands over the platform's store, with a
// dispatcher of their own.
class AuthCommands {
 public:
  explicit AuthCommands(std::shared_ptr<CredentialStore> store);
  bridge::Reply call(const std::string& name, Json args = Json::object());

 private:
  StateRegistry state_;
  TaskPool pool_{1};
  bridge::Dispatcher dispatcher_{pool_, [](std::function<void()> fn) { fn(); }};
  ShellContext context_{state_, pool_, nullptr};
};

// Where the current test's body runs again.
struct Rerun {
  bool fresh_keyring = false;  // a new private bus and keyring of its own
  // With a fresh keyring: an option of scripts/with-keyring.sh ("--prompter", "--unprepared").
  std::string keyring_option;
  std::function<void(proc::Environment&)> adjust_env;
};

// True in the child process that rerun_current_test started.
bool is_rerun();
// Runs the current test alone in a new process of this program and expects
// it to pass (its output is shown when it does not).
void rerun_current_test(const Rerun& how);

// Environment changes that leave a process without any session bus: an
// address naming a missing socket, or no address, no display to autolaunch
// one and no runtime directory holding one.
void point_bus_at_missing_socket(proc::Environment& env);
void remove_every_way_to_a_bus(proc::Environment& env);

// Locks the collection behind the "default" alias over D-Bus, as a user's
// "Lock" does. There is no way back without a prompt: use it in a keyring of
// the test's own.
void lock_default_collection();

// Number of Secret Service items carrying these attributes, locked or not.
int count_items(std::string_view service, std::string_view account);

// A new empty directory for one test.
std::string make_temp_dir();

}  // namespace glimmora::auth::test
