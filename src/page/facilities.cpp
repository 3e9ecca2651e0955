// The facilities pages reach besides the command surface, each one row here:
// its name under window.glimmora, the commands it calls and its glue. Who
// holds them is decided in shell_rights (the launcher and the development
// server only).
#include "page/rights.hpp"
#include "update/update_commands.hpp"

namespace glimmora::page {

std::vector<Facility> shell_facilities(bool updates) {
  std::vector<Facility> rows;
  // Without them the launcher's gate enters at once and its manual check
  // says the updater is missing.
  if (updates) {
    rows.push_back({"updater", {update::kCheckCommand, update::kInstallCommand}, update::kUpdaterGlue});
    rows.push_back({"process", {update::kRelaunchCommand}, update::kProcessGlue});
  }
  return rows;
}

}  // namespace glimmora::page
