#pragma once
// The updater and process facilities as the shell offers them: present only
// when this program can replace its own install tree (the reason is logged
// once at start otherwise). The update check starts with the process; once
// the launcher asks for it (the window and the backend are up) the tree an
// update replaced is removed; a relaunch asked for by the page is carried out
// once the normal shutdown has run.
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>

#include "update/service.hpp"

namespace glimmora::update {

class UpdateFacility {
 public:
  // Null when updating is not possible here (logged). `beta_channel` reads
  // the settings file's channel at each check.
  static std::shared_ptr<UpdateFacility> start(const std::filesystem::path& exe, std::function<bool()> beta_channel,
                                               UpdaterSettings settings = compiled_settings());

  UpdateService& service() { return service_; }
  const std::filesystem::path& install_root() const { return service_.install_root(); }

  // This version started and its launcher runs: the replaced tree is no
  // longer needed. Only the first call does anything.
  void started();

  // Marks the relaunch; the caller then asks the application to exit.
  void request_relaunch() { relaunch_.store(true); }
  bool relaunch_requested() const { return relaunch_.load(); }

  // The installed program, started in place of this process with the same
  // arguments. Returns only when that fails.
  Error exec_installed(char** argv) const;

  UpdateFacility(UpdaterSettings settings, std::filesystem::path root, std::function<bool()> beta)
      : service_(std::move(settings), std::move(root), std::move(beta)) {}

 private:
  UpdateService service_;
  std::atomic<bool> relaunch_{false};
  std::atomic<bool> started_{false};
};

}  // namespace glimmora::update
