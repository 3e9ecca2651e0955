#pragma once
// Which page may call which command: a table from the security origin of the
// window's top-level page to the commands it holds. Subframes hold nothing,
// whatever their origin (an allowed page's own frames included), and neither
// does an opaque ("null") origin such as a sandboxed document's.
//
// Commands are the command surface (every registered command that belongs to
// no facility) and the facilities' commands. A facility (glimmora.updater,
// glimmora.process...) is a named group of commands plus the bridge-script
// glue that defines its object in window.glimmora; a row grants it by name.
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"

namespace glimmora::page {

struct Facility {
  std::string name;                   // window.glimmora.<name>
  std::vector<std::string> commands;  // the dispatcher commands it calls
  // A JavaScript function expression `function (invoke, listen) { ... }`
  // returning the facility's object; it runs in the page's world.
  std::string glue;
};

struct Grant {
  std::string origin;
  bool surface = false;                // every command outside the facilities
  std::set<std::string> facilities;   // by name
  std::set<std::string> commands;     // single commands by name
};

class Rights {
 public:
  // A facility's name or command given twice is refused.
  Result<void> add_facility(Facility facility);
  // One row per origin; a second row for an origin is refused.
  Result<void> grant(Grant row);

  // Whether the top-level page of `origin` may call `cmd`.
  bool allows(std::string_view origin, std::string_view cmd) const;
  // Whether `origin` has a row at all (dialogs, reading media).
  bool has_row(std::string_view origin) const;

  const std::vector<Facility>& facilities() const { return facilities_; }
  const std::vector<Grant>& rows() const { return rows_; }

  // The table as the isolated world checks it: for each origin either
  // {"all": true, "except": [...]} or {"all": false, "only": [...]}.
  Json script_table() const;

 private:
  const Grant* row_for(std::string_view origin) const;
  const Facility* facility_of(std::string_view cmd) const;

  std::vector<Facility> facilities_;
  std::vector<Grant> rows_;
};

// The commands of the cloud workspace row: the refresh token's three.
inline const std::set<std::string> kRefreshTokenCommands = {"auth_store_refresh_token", "auth_load_refresh_token",
                                                            "auth_clear_refresh_token"};

struct Origins {
  std::string backend = "http://127.0.0.1:5679";
  // Development builds: the development server, which then serves the launcher.
  std::optional<std::string> development;
  // The hosted cloud workspace the launcher navigates to in cloud account mode.
  std::string cloud;
};

// The shell's table: the launcher and the development server hold the
// command surface and every facility, the backend the command surface, the
// cloud workspace the refresh-token commands.
Result<Rights> shell_rights(const Origins& origins, std::vector<Facility> facilities);

// The facilities the shell offers pages: glimmora.updater and
// glimmora.process when this program can update itself (`updates`).
std::vector<Facility> shell_facilities(bool updates);

// The reply to a command that the calling frame may not make.
std::string refusal_text(std::string_view cmd, std::string_view origin);

}  // namespace glimmora::page
