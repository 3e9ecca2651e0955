// The rights table and origins, without a display.
#include <gtest/gtest.h>

#include "page/bridge_scripts.hpp"
#include "page/origin.hpp"
#include "page/rights.hpp"

namespace glimmora::page {
namespace {

// A facility named "probe" owning the single command probe_ping; it is the only facility in
// table() and is added twice further down to provoke the duplicate errors.
Facility probe() { return {"probe", {"probe_ping"}, "function () { return {}; }"}; }

// Builds the table through shell_rights with the cloud origin always set and the development
// origin only on request; a refusal is reported with its message.
Rights table(bool development = false) {
  Origins o;
  if (development) o.development = "http://localhost:1420/";
  o.cloud = "https://cloud.example";
  auto r = shell_rights(o, {probe()});
  EXPECT_TRUE(r.has_value()) << r.error().message;
  return std::move(*r);
}

// Three tiers are expected: the custom-scheme origin may call anything, unknown names included;
// loopback port 5679 may call all but facility commands; the cloud origin only the three
// refresh-token commands; any other origin, "null" and the empty string are refused.
TEST(Rights, WhoMayCallWhat) {
  struct Case {
    const char* origin;
    const char* cmd;
    bool allowed;
  } cases[] = {
      {"glimmora://localhost", "get_user_config", true},
      {"glimmora://localhost", "probe_ping", true},
      {"glimmora://localhost", "no_such_command", true},  // the dispatcher answers "not found"
      {"http://127.0.0.1:5679", "set_user_config_key", true},
      {"http://127.0.0.1:5679", "auth_load_refresh_token", true},
      {"http://127.0.0.1:5679", "probe_ping", false},     // facilities: the launcher's only
      {"https://cloud.example", "auth_store_refresh_token", true},
      {"https://cloud.example", "auth_load_refresh_token", true},
      {"https://cloud.example", "auth_clear_refresh_token", true},
      {"https://cloud.example", "get_user_config", false},
      {"https://cloud.example", "probe_ping", false},
      {"null", "get_user_config", false},                 // a sandboxed document
      {"http://127.0.0.1:5680", "get_user_config", false},
      {"http://localhost:1420", "get_user_config", false},  // development builds only
      {"", "get_user_config", false},
  };
  Rights rights = table();
  for (const auto& c : cases) EXPECT_EQ(rights.allows(c.origin, c.cmd), c.allowed) << c.origin << " " << c.cmd;
  // Once configured, the development origin gets the launcher's full rights, facility commands
  // included.
  Rights dev = table(true);
  EXPECT_TRUE(dev.allows("http://localhost:1420", "get_user_config"));
  EXPECT_TRUE(dev.allows("http://localhost:1420", "probe_ping"));
}

// The script table encodes the same rows as JSON: an open row with an "except" list or a closed
// row with an "only" list, here in alphabetical order; the development origin is absent because
// table() leaves it unset.
TEST(Rights, TheScriptTableSaysTheSame) {
  EXPECT_EQ(table().script_table(), Json::parse(R"({
    "glimmora://localhost": {"all": true, "except": []},
    "http://127.0.0.1:5679": {"all": true, "except": ["probe_ping"]},
    "https://cloud.example": {"all": false,
      "only": ["auth_clear_refresh_token", "auth_load_refresh_token", "auth_store_refresh_token"]}
  })"));
}

// An empty Rights checks each addition as it comes: a repeated facility name, a command claimed
// twice, a second row for one origin even when it grants less, the opaque "null" origin and a
// grant of a facility never added are each refused with their own message.
TEST(Rights, ContradictoryTablesAreRefused) {
  Rights rights;
  ASSERT_TRUE(rights.add_facility(probe()));
  EXPECT_EQ(rights.add_facility(probe()).error().message, "facility probe is declared twice");
  EXPECT_EQ(rights.add_facility({"other", {"probe_ping"}, ""}).error().message,
            "command probe_ping belongs to two facilities");
  ASSERT_TRUE(rights.grant({.origin = "http://a.example", .surface = true}));
  EXPECT_EQ(rights.grant({.origin = "http://a.example"}).error().message, "origin http://a.example has two rights rows");
  EXPECT_EQ(rights.grant({.origin = "null", .surface = true}).error().message, "a rights row needs a real origin");
  EXPECT_EQ(rights.grant({.origin = "http://b.example", .facilities = {"updater"}}).error().message,
            "origin http://b.example is granted the unknown facility updater");
}

TEST(Rights, RefusalText) {
  EXPECT_EQ(refusal_text("marker", "null"), "command marker refused: origin null is not allowed to call shell commands");
}

TEST(Origins, AsFramesSpellThem) {
  struct Case {
    const char* url;
    const char* origin;
  } cases[] = {
      {"http://localhost:1420/", "http://localhost:1420"}, {"HTTP://LocalHost:80/x", "http://localhost"},
      {"https://a.example:443", "https://a.example"},      {"https://u:p@a.example/x?y#z", "https://a.example"},
      {"glimmora://localhost", "glimmora://localhost"},     {"mailto:x@y", ""},
      {"not a url", ""},                                    {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(origin_of(c.url), c.origin) << c.url;
}

// The isolated-world script embeds the compact script table, the default Limits and refusal_text
// split around its two inserted values; it reads self.origin, and no '%' may remain from its
// placeholders. The main-world script wraps each facility's body in parentheses beside its name.
TEST(BridgeScripts, CarryTheTableTheLimitsAndTheFacilities) {
  Limits limits;
  auto isolated = isolated_world_script(table(), limits);
  EXPECT_NE(isolated.find("\"https://cloud.example\":{\"all\":false"), std::string::npos);
  EXPECT_NE(isolated.find("var MAX_ARGS = 16777216;"), std::string::npos);
  EXPECT_NE(isolated.find("var MAX_DEPTH = 128;"), std::string::npos);
  EXPECT_NE(isolated.find(R"(var REFUSED = ["command "," refused: origin "," is not allowed to call shell commands"];)"),
            std::string::npos);
  EXPECT_NE(isolated.find("self.origin"), std::string::npos);
  EXPECT_EQ(isolated.find("location.origin"), std::string::npos);
  EXPECT_EQ(isolated.find('%'), std::string::npos) << "a placeholder was left";
  auto main = main_world_script({probe()});
  EXPECT_NE(main.find("{ name: \"probe\", make: (function () { return {}; }) }"), std::string::npos);
  EXPECT_EQ(main.find("%FACILITIES%"), std::string::npos);
}

}  // namespace
}  // namespace glimmora::page
