// Set-up runs beside the window: with a credential store that does not
// answer, the shell's set-up returns to the main thread at once, the
// launcher page's first commands are answered while the first launch still
// waits, and the launch completes once the store answers. An exit while it
// waits leaves no child behind.
//
// The store is a real Secret Service client on a private session bus, where
// a peer owns the Secret Service's name and never replies until the test
// lets it go.
#include <arpa/inet.h>
#include <gio/gio.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/lifecycle.hpp"
#include "app/shell_delegate.hpp"
#include "backend/supervisor.hpp"
#include "core/process.hpp"
#include "core/unique_fd.hpp"
#include "main_queue.hpp"
#include "page/rights.hpp"
#include "process_probe.hpp"
#include "platform/linux/secret_store_libsecret.hpp"

namespace glimmora::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kDemoHome = fs::path(GLIMMORA_SOURCE_DIR) / "demo" / "glimmora-viriv";
// Long enough that only the peer decides when the store answers.
constexpr std::chrono::minutes kPatientStore{10};

using test::port_open;
using test::processes_under;

std::vector<std::string> processes_left_under(const fs::path& dir) {
  std::vector<std::string> left;
  for (int i = 0; i < 50; ++i) {
    left = processes_under(dir);
    if (left.empty()) break;
    std::this_thread::sleep_for(100ms);
  }
  return left;
}

// A session bus of the test's own, with no services to start.
class PrivateBus {
 public:
  explicit PrivateBus(const fs::path& dir) {
    auto config = dir / "bus.conf";
    std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                             "<busconfig><type>session</type><listen>unix:dir=/tmp</listen>"
                             "<auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                             "<allow eavesdrop=\"true\"/>"
                             "<allow own=\"*\"/></policy></busconfig>\n";
    proc::SpawnOptions opts;
    opts.args = {"--config-file=" + config.string(), "--nofork", "--print-address=1"};
    opts.out = proc::Stdio::Pipe;
    auto child = proc::spawn("/usr/bin/dbus-daemon", opts);
    if (!child) throw std::runtime_error(child.error().message);
    daemon_ = std::move(*child);
    int fd = daemon_.take_stdout();
    char c = 0;
    while (::read(fd, &c, 1) == 1 && c != '\n') address_.push_back(c);
    ::close(fd);
    if (address_.empty()) throw std::runtime_error("dbus-daemon printed no address");
  }
  ~PrivateBus() {
    ::kill(daemon_.pid(), SIGTERM);
    (void)daemon_.wait();
  }
  const std::string& address() const { return address_; }

 private:
  proc::Child daemon_;
  std::string address_;
};

// Owns the Secret Service's name and drops every call it gets, so callers
// wait; going away makes the bus answer them with an error.
class SilentSecretService {
 public:
  explicit SilentSecretService(const std::string& address) {
    GError* error = nullptr;
    connection_ = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!connection_) throw std::runtime_error(error->message);
    g_dbus_connection_set_exit_on_close(connection_, FALSE);
    g_dbus_connection_add_filter(connection_, &SilentSecretService::filter, this, nullptr);
    GVariant* owned = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.freedesktop.secrets", 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (!owned) throw std::runtime_error(error->message);
    guint32 result = 0;
    g_variant_get(owned, "(u)", &result);
    g_variant_unref(owned);
    if (result != 1) throw std::runtime_error("the Secret Service name is taken");
  }
  ~SilentSecretService() {
    go_away();
    g_object_unref(connection_);
  }

  // True once a call reached the service (and was left unanswered).
  bool wait_for_call() {
    std::unique_lock lock(mutex_);
    return called_cv_.wait_for(lock, 120s, [&] { return called_; });
  }

  void go_away() {
    if (!g_dbus_connection_is_closed(connection_)) g_dbus_connection_close_sync(connection_, nullptr, nullptr);
  }

 private:
  static GDBusMessage* filter(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer data) {
    if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL) return message;
    auto* self = static_cast<SilentSecretService*>(data);
    {
      std::lock_guard lock(self->mutex_);
      self->called_ = true;
    }
    self->called_cv_.notify_all();
    g_object_unref(message);
    return nullptr;
  }

  GDBusConnection* connection_ = nullptr;
  std::mutex mutex_;
  std::condition_variable called_cv_;
  bool called_ = false;
};

// The host's side as the core sees it: a main thread the test drains, and
// the events and menus it was given.
class RecordingHost final : public platform::Host {
 public:
  explicit RecordingHost(testing::MainQueue& main) : post_(main.poster()) {}
  void post_to_main(std::function<void()> fn) override { post_(std::move(fn)); }
  void emit(const std::string& event, const OrderedJson& payload) override {
    std::lock_guard lock(mutex_);
    events_.push_back(event);
    payloads_.push_back(payload.dump());
  }
  Result<void> set_menu(const platform::MenuBar&) override {
    ++menus;
    return {};
  }
  void eval_in_main_window(const std::string&) override {}
  void request_exit() override {}

  bool emitted(const std::string& event) {
    std::lock_guard lock(mutex_);
    return std::find(events_.begin(), events_.end(), event) != events_.end();
  }
  // The payloads `event` was emitted with, in order.
  std::vector<std::string> payloads(const std::string& event) {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (std::size_t i = 0; i < events_.size(); ++i)
      if (events_[i] == event) out.push_back(payloads_[i]);
    return out;
  }
  std::atomic<int> menus{0};

 private:
  MainPoster post_;
  std::mutex mutex_;
  std::vector<std::string> events_;
  std::vector<std::string> payloads_;
};

struct SetupBesideWindow : ::testing::Test {
  static inline fs::path root;
  static inline std::unique_ptr<PrivateBus> bus;

  static void SetUpTestSuite() {
    const char* base = std::getenv("GLIMMORA_TEST_ROOT");
    root = fs::path(base ? base : "/tmp") / ("setup-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root);
    bus = std::make_unique<PrivateBus>(root);
    // Everything this process does with the session bus goes to the private one.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus->address().c_str(), 1);
    for (const char* var : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
      ::setenv(var, (root / var).c_str(), 1);
    fs::create_directories(root / "runtime");
    fs::permissions(root / "runtime", fs::perms::owner_all);
    ::setenv("XDG_RUNTIME_DIR", (root / "runtime").c_str(), 1);
    ::setenv("GLIMMORA_VIRIV_HOME", kDemoHome.c_str(), 1);
  }
  static void TearDownTestSuite() {
    bus.reset();
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  void SetUp() override {
    if (!fs::exists(kDemoHome / "backend" / "node_modules")) GTEST_SKIP() << "run scripts/setup.sh first";
    if (port_open(5679)) GTEST_SKIP() << "port 5679 is taken (run in a private network namespace)";
  }
  void TearDown() override {
    if (IsSkipped()) return;
    EXPECT_TRUE(processes_left_under(kDemoHome.parent_path()).empty());
    EXPECT_FALSE(port_open(5679));
  }
};

TEST_F(SetupBesideWindow, LauncherCommandsAnswerWhileTheStoreWaits) {
  SilentSecretService store_service(bus->address());
  auto credentials = platform::make_credential_store(kPatientStore);

  StateRegistry state;
  TaskPool pool(4);
  testing::MainQueue main;
  RecordingHost host(main);
  ShellContext ctx{state, pool, &host};
  bridge::Dispatcher dispatcher(pool, main.poster());
  ASSERT_TRUE(register_all_commands(dispatcher, ctx, credentials));
  auto rights = page::shell_rights(shell_origins(false, ""), page::shell_facilities(false));
  ASSERT_TRUE(rights) << rights.error().message;
  ShellDelegate delegate(host, ctx, dispatcher, std::move(*rights), credentials);

  auto call = [&](const std::string& name, Json args) {
    std::optional<bridge::Reply> reply;
    dispatcher.dispatch(name, std::move(args), [&](bridge::Reply r) { reply = std::move(r); });
    main.drain_until([&] { return reply.has_value(); });
    return reply.value_or(bridge::Reply(std::unexpected("no reply")));
  };

  // As the host does: the only instance is known, then the window exists.
  std::atomic<bool> finished{false};
  std::promise<std::optional<std::string>> outcome;
  delegate.primary_started();
  delegate.setup([&](std::optional<std::string> failure) {
    finished = true;
    outcome.set_value(std::move(failure));
  });
  // Back on the main thread with the menu installed, set-up still under way.
  EXPECT_FALSE(finished);
  EXPECT_EQ(host.menus, 1);

  // The first launch now waits on the store.
  ASSERT_TRUE(store_service.wait_for_call());

  // The launcher page's first calls, in its order, all answered meanwhile.
  auto menu = call("set_menu_language", Json{{"lang", "en"}});
  EXPECT_TRUE(menu) << menu.error();
  EXPECT_EQ(host.menus, 2);
  auto ready = call("check_ready", Json::object());
  ASSERT_FALSE(ready);
  EXPECT_EQ(ready.error(), backend::BackendSupervisor::kNotRegisteredText);
  auto config = call("get_user_config", Json::object());
  EXPECT_TRUE(config) << config.error();
  auto logs = call("get_backend_logs", Json::object());
  ASSERT_FALSE(logs);
  EXPECT_EQ(logs.error(), backend::BackendSupervisor::kNotRegisteredText);
  EXPECT_FALSE(finished);
  EXPECT_FALSE(host.emitted("launcher://spawned"));
  EXPECT_FALSE(state.get<backend::BackendSupervisor>());

  // The store answers (with an error): the launch goes on with the
  // memory-only key and completes.
  store_service.go_away();
  auto answer = outcome.get_future();
  ASSERT_EQ(answer.wait_for(120s), std::future_status::ready);
  EXPECT_EQ(answer.get(), std::nullopt);
  main.drain_until([&] { return host.emitted("launcher://spawned"); });
  EXPECT_TRUE(state.get<backend::BackendSupervisor>());
  auto later = call("get_backend_logs", Json::object());
  ASSERT_TRUE(later) << later.error();
  EXPECT_TRUE(later->is_array());

  delegate.close_requested();
  delegate.exit_requested();
  delegate.exit();
  state.clear();
}

// Another program holds the backend's port, so the launch reports the
// backend's end before any page listens: the page that loads later is told.
TEST_F(SetupBesideWindow, APageThatLoadsAfterTheBackendEndedIsToldWhenItLoads) {
  UniqueFd listener(::socket(AF_INET, SOCK_STREAM, 0));
  int on = 1;
  ::setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(5679);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener.get(), 4), 0);

  StateRegistry state;
  TaskPool pool(4);
  testing::MainQueue main;
  RecordingHost host(main);
  ShellContext ctx{state, pool, &host};
  bridge::Dispatcher dispatcher(pool, main.poster());
  auto credentials = platform::make_credential_store();
  ASSERT_TRUE(register_all_commands(dispatcher, ctx, credentials));
  auto rights = page::shell_rights(shell_origins(false, ""), page::shell_facilities(false));
  ASSERT_TRUE(rights) << rights.error().message;
  ShellDelegate delegate(host, ctx, dispatcher, std::move(*rights), credentials);

  std::promise<std::optional<std::string>> outcome;
  delegate.primary_started();
  delegate.setup([&](std::optional<std::string> failure) { outcome.set_value(std::move(failure)); });
  auto answer = outcome.get_future();
  ASSERT_EQ(answer.wait_for(120s), std::future_status::ready);
  EXPECT_EQ(answer.get(), std::nullopt);  // the launcher names the program and offers Retry
  const std::string exited(backend::kExitedEvent);
  main.drain_until([&] { return host.payloads(exited).size() == 1; });
  const auto told = host.payloads(exited).front();
  EXPECT_NE(told.find("port 5679 is in use by "), std::string::npos) << told;

  struct Case {
    const char* what;
    std::function<void()> before;
    std::size_t told_after;  // payloads of the event so far, after the load
  };
  auto restart = [&] {
    listener.reset();
    std::optional<bridge::Reply> reply;
    dispatcher.dispatch("restart_servers", Json::object(), [&](bridge::Reply r) { reply = std::move(r); });
    main.drain_until([&] { return reply.has_value(); });
    ASSERT_TRUE(*reply) << reply->error();
    // What the launch posted to the main thread before it answered.
    std::atomic<bool> flushed{false};
    host.post_to_main([&] { flushed = true; });
    main.drain_until([&] { return flushed.load(); });
  };
  for (const Case& c : {Case{"the launcher loads after the exit", [] {}, 2},
                        Case{"it loads again (a reload)", [] {}, 3},
                        Case{"it loads after a restart that started the backend", restart, 3}}) {
    SCOPED_TRACE(c.what);
    c.before();
    delegate.page_loaded("glimmora://localhost/index.html");
    std::atomic<bool> flushed{false};
    host.post_to_main([&] { flushed = true; });
    main.drain_until([&] { return flushed.load(); });
    auto payloads = host.payloads(exited);
    ASSERT_EQ(payloads.size(), c.told_after);
    EXPECT_EQ(payloads.back(), told);
  }

  delegate.close_requested();
  delegate.exit_requested();
  delegate.exit();
  state.clear();
}

TEST_F(SetupBesideWindow, ExitWhileTheStoreWaitsLeavesNoChild) {
  SilentSecretService store_service(bus->address());
  StateRegistry state;
  TaskPool pool(2);
  testing::MainQueue main;
  RecordingHost host(main);
  ShellContext ctx{state, pool, &host};

  auto launch = FirstLaunch::start(ctx, SetupInputs{std::nullopt, platform::make_credential_store(kPatientStore)});
  ASSERT_TRUE(store_service.wait_for_call());
  // The exit looks for the supervisor now; the launch has not registered it.
  EXPECT_FALSE(launch->stop(0ms));
  store_service.go_away();
  EXPECT_EQ(launch->wait(), std::string(FirstLaunch::kStoppedText));
  // What the launch started went with it instead of being registered.
  EXPECT_FALSE(state.get<backend::BackendSupervisor>());
}

}  // namespace
}  // namespace glimmora::app
