/*
 * Supplies the helpers declared in keyring_support.hpp and the program's main. main restarts the
 * program under scripts/with-keyring.sh unless its first argument is the own-keyring flag, then
 * drops that flag and runs gtest. rerun_current_test starts a child with GLIMMORA_AUTH_RERUN set
 * to the current test's name, and is_rerun compares the two, so only that test runs its real body
 * in the child. LogCapture keeps log lines through a spdlog sink for its lifetime, and
 * AuthCommands turns the dispatcher's callback reply into a blocking call.
 */
#include "keyring_support.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>

#include "core/log.hpp"

namespace glimmora::auth::test {
namespace {

namespace fs = std::filesystem;

// Given first on the command line by the programs that run inside a keyring
// of their own (see main below).
constexpr std::string_view kOwnKeyringFlag = "--inside-own-keyring";
// Holds "Suite.Test" as current_test_name builds it, naming the one test whose body the child
// runs.
constexpr const char* kRerunVariable = "GLIMMORA_AUTH_RERUN";

// Reading /proc/self/exe restarts the same binary whatever argv[0] says.
fs::path self_path() { return fs::read_symlink("/proc/self/exe"); }
fs::path with_keyring_script() { return fs::path(GLIMMORA_SOURCE_DIR) / "scripts" / "with-keyring.sh"; }

// Must be called while a test is running, when gtest has a current test info.
std::string current_test_name() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return std::string(info->test_suite_name()) + "." + info->name();
}

// A program that cannot start adds a non-fatal failure and returns an empty Output, so callers go
// on with empty text.
proc::Output run_or_fail(const fs::path& program, const std::vector<std::string>& args,
                         std::optional<proc::Environment> env = std::nullopt) {
  auto out = proc::run_capture(program, args, std::move(env));
  if (!out) {
    ADD_FAILURE() << "cannot run " << program << ": " << out.error().chain();
    return {};
  }
  return *out;
}

}  // namespace

class LogCapture::Sink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::vector<Line> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 protected:
  // base_sink calls this with mutex_ already held, which is why lines() takes the same mutex to
  // copy the list; the logger name becomes the target that warnings() filters on.
  void sink_it_(const spdlog::details::log_msg& msg) override {
    lines_.push_back({std::string(msg.logger_name.data(), msg.logger_name.size()), msg.level,
                      std::string(msg.payload.data(), msg.payload.size())});
  }
  void flush_() override {}

 private:
  std::vector<Line> lines_;
};

// The sink is attached here and detached in the destructor, so only lines logged while the capture
// lives are kept.
LogCapture::LogCapture() : sink_(std::make_shared<Sink>()) { log::add_sink(sink_); }
LogCapture::~LogCapture() { log::remove_sink(sink_); }

std::vector<LogCapture::Line> LogCapture::lines() const { return sink_->lines(); }

std::vector<std::string> LogCapture::warnings(std::string_view target) const {
  std::vector<std::string> out;
  for (auto& line : sink_->lines())
    if (line.level == spdlog::level::warn && line.target == target) out.push_back(line.text);
  return out;
}

AuthCommands::AuthCommands(std::shared_ptr<CredentialStore> store) {
  register_auth_commands(dispatcher_, context_, std::move(store));
}

// The callback owns the promise through a shared_ptr, so a reply arriving after the wait below has
// given up still has a live promise to fill.
bridge::Reply AuthCommands::call(const std::string& name, Json args) {
  // The commands answer from the store's queue; the reply arrives on that
  // worker (this dispatcher's "main thread" is whichever thread posts).
  auto reply = std::make_shared<std::promise<bridge::Reply>>();
  auto answered = reply->get_future();
  dispatcher_.dispatch(name, std::move(args), [reply](bridge::Reply r) { reply->set_value(std::move(r)); });
  // The two-minute bound turns a command that never replies into the error "no reply from <name>"
  // instead of a hung test.
  if (answered.wait_for(std::chrono::seconds(120)) != std::future_status::ready)
    return std::unexpected(std::string("no reply from ") + name);
  return answered.get();
}

bool is_rerun() {
  const char* name = std::getenv(kRerunVariable);
  // Matching the name as well as the presence of the variable keeps any other test in the child
  // from taking itself for a rerun.
  return name && current_test_name() == name;
}

void rerun_current_test(const Rerun& how) {
  const std::string name = current_test_name();
  auto env = proc::Environment::inherit();
  env.set(kRerunVariable, name);
  if (how.adjust_env) how.adjust_env(env);

  // The flag comes first so the child's main runs gtest directly instead of wrapping itself again;
  // the filter selects just this test.
  std::vector<std::string> args = {std::string(kOwnKeyringFlag), "--gtest_filter=" + name, "--gtest_color=no"};
  proc::Output out;
  // Inserting at the front in reverse builds "script [option] self flag filter color", e.g.
  // "with-keyring.sh --prompter /path/test --inside-own-keyring --gtest_filter=A.B
  // --gtest_color=no".
  if (how.fresh_keyring) {
    args.insert(args.begin(), self_path().string());
    if (!how.keyring_option.empty()) args.insert(args.begin(), how.keyring_option);
    args.insert(args.begin(), with_keyring_script().string());
    out = run_or_fail("/bin/bash", args, std::move(env));
  } else {
    out = run_or_fail(self_path(), args, std::move(env));
  }
  // The child must have run this very test, not an empty selection.
  const bool passed = proc::exited_successfully(out.status) &&
                      out.out.find("[       OK ] " + name) != std::string::npos;
  EXPECT_TRUE(passed) << "the rerun of " << name << " failed (" << proc::exit_description(out.status)
                      << ")\n--- its output ---\n"
                      << out.out << "\n--- its errors ---\n"
                      << out.err;
}

void point_bus_at_missing_socket(proc::Environment& env) {
  // The directory is new and empty, so the socket path never exists.
  env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + make_temp_dir() + "/no-bus-here");
}

void remove_every_way_to_a_bus(proc::Environment& env) {
  env.remove("DBUS_SESSION_BUS_ADDRESS");
  env.remove("DISPLAY");
  env.remove("WAYLAND_DISPLAY");
  // A new empty runtime directory leaves no bus socket to be found there either.
  env.set("XDG_RUNTIME_DIR", make_temp_dir());
}

void lock_default_collection() {
  auto alias = run_or_fail("/usr/bin/gdbus", {"call", "--session", "--dest", "org.freedesktop.secrets",
                                              "--object-path", "/org/freedesktop/secrets", "--method",
                                              "org.freedesktop.Secret.Service.ReadAlias", "default"});
  // "(objectpath '/org/freedesktop/secrets/collection/login',)"
  const auto open = alias.out.find('\'');
  // If no quote was found, open + 1 wraps to zero; the assertion still checks open itself.
  const auto close = alias.out.find('\'', open + 1);
  ASSERT_TRUE(open != std::string::npos && close != std::string::npos) << alias.out << alias.err;
  // From the reply shown above this yields "/org/freedesktop/secrets/collection/login".
  const std::string collection = alias.out.substr(open + 1, close - open - 1);
  auto locked = run_or_fail("/usr/bin/gdbus", {"call", "--session", "--dest", "org.freedesktop.secrets",
                                               "--object-path", "/org/freedesktop/secrets", "--method",
                                               "org.freedesktop.Secret.Service.Lock", "['" + collection + "']"});
  ASSERT_TRUE(proc::exited_successfully(locked.status)) << locked.out << locked.err;
}

int count_items(std::string_view service, std::string_view account) {
  // SearchItems lists unlocked and locked item paths, never secrets.
  auto found = run_or_fail(
      "/usr/bin/gdbus",
      {"call", "--session", "--dest", "org.freedesktop.secrets", "--object-path", "/org/freedesktop/secrets",
       "--method", "org.freedesktop.Secret.Service.SearchItems",
       "{'service': '" + std::string(service) + "', 'account': '" + std::string(account) + "'}"});
  EXPECT_TRUE(proc::exited_successfully(found.status)) << found.out << found.err;
  int n = 0;
  // Each item path is printed as a quoted string starting with "'/", so counting that pattern
  // counts items across both the unlocked and the locked lists.
  for (auto at = found.out.find("'/"); at != std::string::npos; at = found.out.find("'/", at + 1)) ++n;
  return n;
}

std::string make_temp_dir() {
  const char* root = std::getenv("GLIMMORA_TEST_ROOT");
  // An empty GLIMMORA_TEST_ROOT counts as unset.
  fs::path base = root && *root ? fs::path(root) : fs::temp_directory_path();
  std::string templ = (base / "glimmora-auth.XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place, hence the writable buffer; on failure the base directory
  // itself is returned, not a new one.
  if (!::mkdtemp(templ.data())) {
    ADD_FAILURE() << "mkdtemp in " << base << ": " << proc::os_error_text(errno);
    return base.string();
  }
  return templ;
}

}  // namespace glimmora::auth::test

// These programs write, delete and lock real Secret Service items, so they
// never run against the user's own keyring: started without the flag, a
// program starts again inside scripts/with-keyring.sh (a private bus with a
// throw-away keyring), whatever bus it was given.
int main(int argc, char** argv) {
  using glimmora::auth::test::kOwnKeyringFlag;
  // Without the flag, e.g. "prog --gtest_filter=X" becomes "/bin/bash with-keyring.sh prog
  // --inside-own-keyring --gtest_filter=X", replacing this process.
  if (argc < 2 || argv[1] != kOwnKeyringFlag) {
    const std::string script = glimmora::auth::test::with_keyring_script().string();
    const std::string self = glimmora::auth::test::self_path().string();
    std::vector<std::string> args = {"/bin/bash", script, self, std::string(kOwnKeyringFlag)};
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    std::vector<char*> raw;
    for (auto& a : args) raw.push_back(a.data());
    raw.push_back(nullptr);
    ::execv("/bin/bash", raw.data());
    // execv returns only when it failed, so reaching here means no restart happened.
    std::fprintf(stderr, "cannot start %s: %s\n", script.c_str(), std::strerror(errno));
    return 1;
  }
  // Drop the flag before gtest sees the arguments.
  std::vector<char*> rest = {argv[0]};
  // Starting at 2 skips the flag; rest_count leaves out the terminating null, as gtest's argc
  // must.
  for (int i = 2; i < argc; ++i) rest.push_back(argv[i]);
  int rest_count = static_cast<int>(rest.size());
  rest.push_back(nullptr);
  ::testing::InitGoogleTest(&rest_count, rest.data());
  return RUN_ALL_TESTS();
}
