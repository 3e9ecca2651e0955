#include "app/lifecycle.hpp"

#include <future>
#include <system_error>
#include <thread>

#include "auth/auth_commands.hpp"
#include "auth/credential_store.hpp"
#include "auth/prompt_ip_cache_key.hpp"
#include "backend/backend_commands.hpp"
#include "backend/log_buffer.hpp"
#include "backend/readiness_commands.hpp"
#include "backend/supervisor.hpp"
#include "core/log.hpp"
#include "media/media_commands.hpp"
#include "menu/app_menu.hpp"
#include "menu/menu_commands.hpp"
#include "platform/host.hpp"
#include "setup/source_discovery.hpp"
#include "shell/shell_commands.hpp"

namespace glimmora::app {

namespace fs = std::filesystem;

namespace {

// Terminates the children under the supervisor lock; a poisoned lock or a
// missing supervisor means there is nothing safe to do.
void terminate_children(ShellContext& ctx, bool exiting) {
  auto supervisor = ctx.state.get<backend::BackendSupervisor>();
  if (!supervisor) return;
  auto guard = supervisor->contents.lock();
  if (!guard) return;
  if (exiting) (*guard)->closing = true;
  backend::kill_servers(**guard);
}

}  // namespace

// Steps 1-2 and 4-7 of set-up, on the set-up thread.
std::optional<std::string> FirstLaunch::launch(ShellContext& ctx, const SetupInputs& inputs) {
  // Source home (found, logged, checked) and sidecar.
  auto source = setup::discover_backend_source();
  if (!source) return source.error().message;
  const auto& home = source->home;
  const auto& sidecar = source->sidecar;
  if (stopping()) return std::string(kStoppedText);

  // Log buffer and supervisor contents.
  // The key is looked up beside the port clearing and the snapshot.
  backend::PromptKeySource prompt_key;
  if (inputs.credentials) prompt_key = auth::prompt_ip_cache_key_ahead(inputs.credentials);
  backend::SupervisorContents contents(std::make_shared<backend::LogBuffer>(), std::move(prompt_key));
  if (auto* host = ctx.host) {
    auto kept = inputs.kept_exit;
    contents.on_exit = [host, kept](const backend::ChildExit& exit) {
      host->post_to_main([host, kept, payload = backend::exit_event_payload(exit)] {
        if (kept) kept->record(payload);
        host->emit(std::string(backend::kExitedEvent), payload);
      });
    };
    // Through the main loop as well, so a clear and a later exit keep their order.
    if (kept) contents.on_launch = [host, kept] { host->post_to_main([kept] { kept->clear(); }); };
  }

  // First launch. On failure the contents go out of scope here, which
  // terminates any child already started. Another program on the backend's
  // port is no reason to end: the launcher names it and offers Retry.
  if (auto launched = backend::spawn_servers(contents, home, sidecar); !launched) {
    log::error(log::kApp, "[setup] launch failed: " + launched.error().chain());
    if (!contents.port_conflict) return launched.error().message;
  }

  // Shared state. A second record (never in a normal run) is dropped, and
  // dropping it terminates its children. An exit that began meanwhile has
  // already looked for the record: registered now, the children would
  // outlive it, so they go with the record instead.
  auto supervisor = std::make_shared<backend::BackendSupervisor>(home, sidecar, std::move(contents));
  {
    std::lock_guard lock(mutex_);
    if (!stopping_) {
      ctx.state.manage(supervisor);
      supervisor.reset();
    }
  }
  if (supervisor) return std::string(kStoppedText);

  // Media engines, their ffmpeg beside the backend's private runtime.
  media::init_media_engines(ctx.state, inputs.app_cache_dir, home / "backend" / ".runtime" / "ffmpeg");
  return std::nullopt;
}

std::shared_ptr<FirstLaunch> FirstLaunch::start(ShellContext& ctx, SetupInputs inputs) {
  auto launch = std::make_shared<FirstLaunch>();
  try {
    // Detached: the process ends from the event loop, whatever this thread does.
    std::thread([launch, &ctx, inputs = std::move(inputs)] {
      std::optional<std::string> failure;
      try {
        failure = launch->launch(ctx, inputs);
      } catch (const std::exception& e) {
        failure = e.what();
      } catch (...) {
        failure = "unknown error";
      }
      launch->finish(failure);
    }).detach();
  } catch (const std::system_error& e) {
    launch->finish(std::string("set-up thread: ") + e.what());
  }
  return launch;
}

void FirstLaunch::finish(const std::optional<std::string>& failure) {
  std::vector<SetupDone> waiting;
  {
    std::lock_guard lock(mutex_);
    outcome_ = failure;
    waiting.swap(waiting_);
  }
  over_.notify_all();
  for (auto& done : waiting) done(failure);
}

void FirstLaunch::on_finished(SetupDone done) {
  std::optional<std::string> failure;
  {
    std::lock_guard lock(mutex_);
    if (!outcome_) {
      waiting_.push_back(std::move(done));
      return;
    }
    failure = *outcome_;
  }
  done(std::move(failure));
}

bool FirstLaunch::stopping() {
  std::lock_guard lock(mutex_);
  return stopping_;
}

bool FirstLaunch::stop(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  return over_.wait_for(lock, limit, [&] { return outcome_.has_value(); });
}

std::optional<std::string> FirstLaunch::wait() {
  std::unique_lock lock(mutex_);
  over_.wait(lock, [&] { return outcome_.has_value(); });
  return outcome_.value_or(std::nullopt);
}

void finish_setup(ShellContext& ctx, const std::shared_ptr<FirstLaunch>& launch, SetupDone done) {
  // Menu in Simplified Chinese until the launcher asks for its language.
  std::optional<std::string> menu_failure;
  if (ctx.host) {
    if (auto installed = ctx.host->set_menu(menu::build_app_menu("zh-CN")); !installed)
      menu_failure = installed.error().message;
  }
  auto* host = ctx.host;
  launch->on_finished([host, menu_failure, done = std::move(done)](std::optional<std::string> failure) {
    if (!failure) failure = menu_failure;
    const bool ok = !failure;
    done(std::move(failure));
    // Tell pages the backend was spawned; nothing depends on anyone hearing it.
    if (ok && host) host->post_to_main([host] { host->emit("launcher://spawned", OrderedJson(nullptr)); });
  });
}

std::optional<std::string> run_setup_hook(ShellContext& ctx, const SetupInputs& inputs) {
  auto launch = FirstLaunch::start(ctx, inputs);
  std::promise<std::optional<std::string>> outcome;
  auto answer = outcome.get_future();
  finish_setup(ctx, launch, [&outcome](std::optional<std::string> failure) { outcome.set_value(std::move(failure)); });
  return answer.get();
}

void on_close_requested(ShellContext& ctx) {
  log::info(log::kApp, "[shutdown] window close requested, killing servers");
  terminate_children(ctx, false);
}

void on_exit_event(ShellContext& ctx) {
  log::info(log::kApp, "[shutdown] app exit requested");
  terminate_children(ctx, true);
  media::stop_media_engines(ctx.state);
}

Result<void> register_all_commands(bridge::Dispatcher& dispatcher, ShellContext& ctx,
                                   const std::shared_ptr<auth::CredentialStore>& credentials) {
  backend::register_backend_commands(dispatcher, ctx);
  backend::register_readiness_commands(dispatcher, ctx);
  shell::register_shell_commands(dispatcher, ctx);
  menu::register_menu_commands(dispatcher, ctx);
  media::register_media_commands(dispatcher, ctx);
  auth::register_auth_commands(dispatcher, ctx, credentials);
  return dispatcher.check_registrations();
}

}  // namespace glimmora::app
