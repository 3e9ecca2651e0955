#pragma once
// Page commands of the small native services: opening folders and web
// addresses, the settings file, and the backend's storage directory. The
// settings and storage commands run off the main thread, in call order.
#include <string>

#include "bridge/dispatcher.hpp"
#include "core/shell_context.hpp"

namespace glimmora::shell {

void register_shell_commands(bridge::Dispatcher& dispatcher, ShellContext& ctx);

// Prepares the data root (creating "static", snapshotting the database) and
// gives the storage directory's path. Never fails.
std::string app_storage_root();

}  // namespace glimmora::shell
