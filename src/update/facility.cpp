#include "update/facility.hpp"

#include <unistd.h>

#include "core/log.hpp"
#include "core/process.hpp"
#include "core/version.hpp"
#include "update/install.hpp"

namespace glimmora::update {

namespace fs = std::filesystem;

std::shared_ptr<UpdateFacility> UpdateFacility::start(const fs::path& exe, std::function<bool()> beta_channel,
                                                      UpdaterSettings settings) {
  auto root = updatable_install_root(exe);
  if (!root) {
    log::info(log::kApp, "[update] updater not offered: " + root.error().message);
    return nullptr;
  }
  auto facility = std::make_shared<UpdateFacility>(std::move(settings), *root, std::move(beta_channel));
  log::info(log::kApp, "[update] version " + std::string(app_version()) + " running from " + root->string());
  facility->service_.start_prefetch();
  return facility;
}

void UpdateFacility::started() {
  if (started_.exchange(true)) return;
  auto previous = previous_tree_of(install_root());
  if (remove_previous_tree(install_root()))
    log::info(log::kApp, "[update] removed the replaced version at " + previous.string());
}

Error UpdateFacility::exec_installed(char** argv) const {
  fs::path program = install_root() / "bin" / "glimmora";
  log::info(log::kApp, "[update] relaunching " + program.string());
  log::flush();
  // Everything this process held (the single-instance lock, the session-bus
  // name, the web processes' channels) goes with its descriptors.
  ::closefrom(3);
  ::execv(program.c_str(), argv);
  return Error("relaunch " + program.string() + ": " + proc::os_error_text(errno));
}

}  // namespace glimmora::update
