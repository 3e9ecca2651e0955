#include "update/facility.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <fstream>
#include <thread>
#include <vector>

#include "core/log.hpp"
#include "core/process.hpp"
#include "core/version.hpp"
#include "update/install.hpp"

namespace glimmora::update {

namespace fs = std::filesystem;

namespace {

// The processes whose parent is this one, from /proc/<pid>/stat.
std::vector<pid_t> current_children() {
  std::vector<pid_t> found;
  std::error_code ec;
  const pid_t self = ::getpid();
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    std::ifstream stat(entry.path() / "stat");
    std::string text;
    if (!std::getline(stat, text)) continue;
    // "pid (name) state ppid ...": the name may hold spaces and parentheses.
    auto close = text.rfind(')');
    if (close == std::string::npos || close + 4 >= text.size()) continue;
    std::string_view rest(text);
    rest.remove_prefix(close + 4);  // ") S "
    pid_t ppid = 0;
    std::from_chars(rest.data(), rest.data() + rest.size(), ppid);
    pid_t pid = 0;
    std::from_chars(text.data(), text.data() + text.size(), pid);
    if (ppid == self && pid > 0) found.push_back(pid);
  }
  return found;
}

// A relaunch replaces the program in place, so the web processes of the
// version this process ran before stay its children; they end as soon as
// their channels close with the exec, and nothing else here waits for them.
// Anything that is already a child before this version has started a process
// is theirs: wait for each by its pid (never for any child, which would take
// the backend's exit status from its supervisor).
void reap_inherited_children() {
  auto inherited = current_children();
  if (inherited.empty()) return;
  std::thread([inherited] {
    for (pid_t pid : inherited) ::waitpid(pid, nullptr, 0);
  }).detach();
}

}  // namespace

std::shared_ptr<UpdateFacility> UpdateFacility::start(const fs::path& exe, std::function<bool()> beta_channel,
                                                      UpdaterSettings settings) {
  auto root = updatable_install_root(exe);
  if (!root) {
    log::info(log::kApp, "[update] updater not offered: " + root.error().message);
    return nullptr;
  }
  reap_inherited_children();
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
