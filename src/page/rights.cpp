/*
 * Holds the table from origin to commands. Facilities must be added first, because grant checks
 * each row's facility names against them; then comes one row per origin. allows answers single
 * calls on the native side, and script_table writes the same decisions as lists for the isolated
 * world. shell_rights builds the shell's table, turning each address into its origin before
 * granting it.
 */
#include "page/rights.hpp"

#include <algorithm>

#include "page/origin.hpp"

namespace glimmora::page {

Result<void> Rights::add_facility(Facility facility) {
  for (const auto& f : facilities_) {
    if (f.name == facility.name) return fail("facility " + facility.name + " is declared twice");
  }
  for (const auto& cmd : facility.commands) {
    // Checked only against facilities already added, so a command shared by two facilities is
    // refused on the second.
    if (facility_of(cmd)) return fail("command " + cmd + " belongs to two facilities");
  }
  facilities_.push_back(std::move(facility));
  return {};
}

Result<void> Rights::grant(Grant row) {
  // shell_rights passes every address through origin_of, which gives an empty string for one it
  // cannot read, so such an address is refused here.
  if (row.origin.empty() || row.origin == "null") return fail("a rights row needs a real origin");
  if (row_for(row.origin)) return fail("origin " + row.origin + " has two rights rows");
  for (const auto& name : row.facilities) {
    bool known = std::any_of(facilities_.begin(), facilities_.end(), [&](const Facility& f) { return f.name == name; });
    if (!known) return fail("origin " + row.origin + " is granted the unknown facility " + name);
  }
  rows_.push_back(std::move(row));
  return {};
}

const Grant* Rights::row_for(std::string_view origin) const {
  for (const auto& r : rows_) {
    if (r.origin == origin) return &r;
  }
  return nullptr;
}

const Facility* Rights::facility_of(std::string_view cmd) const {
  for (const auto& f : facilities_) {
    if (std::find(f.commands.begin(), f.commands.end(), cmd) != f.commands.end()) return &f;
  }
  return nullptr;
}

bool Rights::allows(std::string_view origin, std::string_view cmd) const {
  const Grant* row = row_for(origin);
  if (!row) return false;
  // Single commands are checked first. The cloud row has no surface and no facilities, so it is
  // allowed exactly its three refresh-token commands and nothing else.
  if (row->commands.count(std::string(cmd))) return true;
  // A facility's command needs the facility by name even on a surface row. The backend row
  // therefore reaches every command except the facilities' commands.
  if (const Facility* f = facility_of(cmd)) return row->facilities.count(f->name) != 0;
  return row->surface;
}

bool Rights::has_row(std::string_view origin) const { return row_for(origin) != nullptr; }

Json Rights::script_table() const {
  Json table = Json::object();
  for (const auto& row : rows_) {
    Json entry = {{"all", row.surface}};
    Json names = Json::array();
    if (row.surface) {
      // Everything but the facilities it was not granted.
      for (const auto& f : facilities_) {
        // This "except" list and the "only" list below mirror allows: a facility command is listed
        // here unless its facility or the command itself was granted.
        if (row.facilities.count(f.name)) continue;
        for (const auto& cmd : f.commands) {
          if (!row.commands.count(cmd)) names.push_back(cmd);
        }
      }
      entry["except"] = names;
    } else {
      for (const auto& cmd : row.commands) names.push_back(cmd);
      for (const auto& f : facilities_) {
        if (!row.facilities.count(f.name)) continue;
        for (const auto& cmd : f.commands) names.push_back(cmd);
      }
      entry["only"] = names;
    }
    table[row.origin] = entry;
  }
  return table;
}

Result<Rights> shell_rights(const Origins& origins, std::vector<Facility> facilities) {
  Rights rights;
  std::set<std::string> all_facilities;
  for (auto& f : facilities) {
    all_facilities.insert(f.name);
    if (auto added = rights.add_facility(std::move(f)); !added) return std::unexpected(added.error());
  }
  auto add = [&](Grant row) -> Result<void> {
    row.origin = origin_of(row.origin);
    return rights.grant(std::move(row));
  };
  // The launcher is granted first. A backend or development address whose origin equals one
  // already granted fails as a second row.
  if (auto r = add({.origin = std::string(kLauncherOrigin), .surface = true, .facilities = all_facilities}); !r)
    return std::unexpected(r.error());
  if (auto r = add({.origin = origins.backend, .surface = true}); !r) return std::unexpected(r.error());
  if (origins.development) {
    if (auto r = add({.origin = *origins.development, .surface = true, .facilities = all_facilities}); !r)
      return std::unexpected(r.error());
  }
  // An empty cloud address adds no row.
  if (!origins.cloud.empty()) {
    if (auto r = add({.origin = origins.cloud, .commands = kRefreshTokenCommands}); !r)
      return std::unexpected(r.error());
  }
  return rights;
}

std::string refusal_text(std::string_view cmd, std::string_view origin) {
  return "command " + std::string(cmd) + " refused: origin " + std::string(origin) +
         " is not allowed to call shell commands";
}

}  // namespace glimmora::page
