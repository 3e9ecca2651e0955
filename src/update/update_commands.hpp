#pragma once
// The commands behind glimmora.updater and glimmora.process, and the page
// glue that turns them into the objects the launcher uses:
//   glimmora.updater.check() -> null | {version, body, date, downloadAndInstall(onEvent)}
//   glimmora.process.relaunch()
// Registered only when the program can update itself.
#include <memory>

#include "bridge/dispatcher.hpp"
#include "platform/host.hpp"
#include "update/facility.hpp"

namespace glimmora::update {

inline constexpr const char* kCheckCommand = "updater_check";
inline constexpr const char* kInstallCommand = "updater_download_and_install";
inline constexpr const char* kRelaunchCommand = "process_relaunch";
// Progress of one downloadAndInstall call: {channel, event}.
inline constexpr const char* kProgressEvent = "updater://progress";

// `function (invoke, listen) { ... }` expressions returning each object.
extern const char* const kUpdaterGlue;
extern const char* const kProcessGlue;

// `host` outlives the commands; it delivers progress events and the exit.
void register_update_commands(bridge::Dispatcher& dispatcher, platform::Host& host,
                              const std::shared_ptr<UpdateFacility>& facility);

}  // namespace glimmora::update
