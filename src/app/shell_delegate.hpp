#pragma once
// The shell's answer to the host: the lifecycle steps of lifecycle.hpp and
// the page rules of page::PageDelegate, over one shell context.
#include <chrono>
#include <memory>

#include "app/lifecycle.hpp"
#include "page/page_delegate.hpp"

namespace glimmora::app {

class ShellDelegate final : public page::PageDelegate {
 public:
  ShellDelegate(platform::Host& host, ShellContext& ctx, bridge::Dispatcher& dispatcher, page::Rights rights,
                std::shared_ptr<auth::CredentialStore> credentials);

  void primary_started() override;
  void setup(platform::SetupDone done) override;
  std::optional<platform::FailureDialogText> setup_failure_dialog(const std::string& failure) override;
  void close_requested() override;
  void exit_requested() override;
  void exit() override;
  void menu_event(const std::string& id) override;
  void page_loaded(const std::string& uri) override;

 private:
  void start_first_launch();
  // An exit during set-up stops the first launch and gives it this long to
  // discard what it started before the process ends.
  static constexpr std::chrono::milliseconds kStopWait{5000};

  ShellContext& ctx_;
  std::shared_ptr<auth::CredentialStore> credentials_;
  std::shared_ptr<FirstLaunch> launch_;
  std::shared_ptr<KeptExit> kept_exit_ = std::make_shared<KeptExit>();
};

// The origins of the rights table in this build: the backend, the
// development server in development builds, and the cloud workspace named
// by the build setting GLIMMORA_CLOUD_ORIGIN.
page::Origins shell_origins(bool development, const std::string& development_url);

}  // namespace glimmora::app
