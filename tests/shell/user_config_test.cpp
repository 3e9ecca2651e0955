// The settings file: its written form, what a write keeps or replaces, and
// what a read replies, through the commands pages call.
#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "shell/user_config.hpp"
#include "setup/test_env.hpp"
#include "shell_fixture.hpp"

namespace glimmora::shell {
namespace {

namespace fs = std::filesystem;

// Reads the file byte for byte. A missing file gives an empty string.
std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_text(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// For example, depth 3 gives "[[[]]]": arrays nested three levels.
std::string nested_arrays(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

struct SettingsCase {
  const char* name;
  std::optional<std::string> before;  // file content; none: no file
  std::vector<std::pair<std::string, Json>> sets;
  std::string after;  // whole file content afterwards
  bool damaged = false;  // the old content is set aside beside it
};

// The cases show the written form: two-space indent, keys in byte order at every depth, no final
// newline, UTF-8 kept raw, control characters escaped, '/' left alone. A file that is not a JSON
// object, or cannot be read as one, is set aside and replaced by an object holding only the new
// key. In byte order "" < "B" (0x42) < "_" (0x5F) < "a" (0x61) < "é" (0xC3 0xA9).
TEST_F(ShellFixture, WrittenFormAndReplacementRules) {
  const SettingsCase cases[] = {
      {"fresh installation", std::nullopt, {{"channel", "beta"}}, "{\n  \"channel\": \"beta\"\n}"},
      {"b then a is written a before b", std::nullopt, {{"b", 2}, {"a", 1}}, "{\n  \"a\": 1,\n  \"b\": 2\n}"},
      {"same key replaced", R"({"channel":"beta"})", {{"channel", "stable"}}, "{\n  \"channel\": \"stable\"\n}"},
      {"other members kept, every depth sorted",
       R"({"z":{"b":1,"a":[3,{"d":0,"c":null}]},"y":true})",
       {{"m", "x"}},
       "{\n  \"m\": \"x\",\n  \"y\": true,\n  \"z\": {\n    \"a\": [\n      3,\n      {\n        \"c\": null,\n"
       "        \"d\": 0\n      }\n    ],\n    \"b\": 1\n  }\n}"},
      {"keys in byte order", std::nullopt,
       {{"\u00e9", 1}, {"a", 2}, {"_", 3}, {"B", 4}, {"", 5}},
       "{\n  \"\": 5,\n  \"B\": 4,\n  \"_\": 3,\n  \"a\": 2,\n  \"\u00e9\": 1\n}"},
      {"an array is replaced", "[1,2]", {{"k", true}}, "{\n  \"k\": true\n}", true},
      {"a string is replaced", R"("text")", {{"k", 1}}, "{\n  \"k\": 1\n}", true},
      {"broken JSON is replaced", R"({"channel": "beta",)", {{"k", 1}}, "{\n  \"k\": 1\n}", true},
      {"an empty file is replaced", "", {{"k", 1}}, "{\n  \"k\": 1\n}", true},
      {"bytes that are not UTF-8 are replaced", "{\"a\":\"\xff\"}", {{"k", 1}}, "{\n  \"k\": 1\n}", true},
      {"too deeply nested is replaced", "{\"a\":" + nested_arrays(200) + "}", {{"k", 1}}, "{\n  \"k\": 1\n}", true},
      {"object value stored as given", std::nullopt,
       {{"window", Json{{"w", 1440}, {"h", 900}, {"list", Json::array()}, {"obj", Json::object()}}}},
       "{\n  \"window\": {\n    \"h\": 900,\n    \"list\": [],\n    \"obj\": {},\n    \"w\": 1440\n  }\n}"},
      {"null stored as null", R"({"a":1})", {{"a", nullptr}}, "{\n  \"a\": null\n}"},
      {"text kept as UTF-8, controls escaped", std::nullopt,
       {{"name", "短剧 \"q\" \\ /\n\t\u0001"}},
       "{\n  \"name\": \"短剧 \\\"q\\\" \\\\ /\\n\\t\\u0001\"\n}"},
      {"numbers", std::nullopt, {{"f", 1.5}, {"i", -3}, {"u", 18446744073709551615ull}},
       "{\n  \"f\": 1.5,\n  \"i\": -3,\n  \"u\": 18446744073709551615\n}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts with no settings folder at all.
    fs::remove_all(config_home());
    if (c.before) write_text(settings_file(), *c.before);
    // A new capture per case, so the log check sees only this case's lines.
    testing::LogCapture logs;
    for (const auto& [key, value] : c.sets) {
      auto r = call("set_user_config_key", {{"key", key}, {"value", value}});
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(r->dump(), "null");
    }
    EXPECT_EQ(read_text(settings_file()), c.after);
    // Only the settings file is left in the directory, and the damaged
    // content set aside: no temporary files.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(settings_file().parent_path())) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    // One file, or two when damaged content was set aside. Any leftover temporary file from the
    // write would raise the count.
    ASSERT_EQ(names.size(), c.damaged ? 2u : 1u);
    // After sorting, "config.json" comes first because it is a prefix of the set-aside name.
    EXPECT_EQ(names[0], "config.json");
    if (c.damaged) {
      EXPECT_TRUE(names[1].starts_with("config.json.damaged-")) << names[1];
      // The part after "damaged-" is 10 characters, the same width as the stamps used in the
      // three-deep test.
      EXPECT_EQ(names[1].size(), std::string("config.json.damaged-").size() + 10);
      // The set-aside copy holds the old bytes unchanged.
      EXPECT_EQ(read_text(settings_file().parent_path() / names[1]), *c.before);
    }
    // The warning is logged exactly when, and only when, content was set aside.
    EXPECT_EQ(logs.contains("[settings] config.json could not be read ("), c.damaged);
    // A read replies the members in the same order.
    auto got = call("get_user_config");
    ASSERT_TRUE(got) << got.error();
    // The reply must match the compact dump of the file just checked.
    EXPECT_EQ(got->dump(), Json::parse(c.after).dump());
  }
}

struct ReadCase {
  const char* name;
  std::optional<std::string> content;
  std::string reply;  // dumped JSON, or the error text when error is set
  bool error;
};

TEST_F(ShellFixture, ReadReplies) {
  const ReadCase cases[] = {
      {"no file", std::nullopt, "{}", false},
      {"object", R"({"b":1,"a":{"d":2,"c":3}})", R"({"a":{"c":3,"d":2},"b":1})", false},
      {"array returned unchanged", "[1,2]", "[1,2]", false},
      {"scalar returned unchanged", " 42 ", "42", false},
      {"null returned unchanged", "null", "null", false},
      {"broken JSON", R"({"channel": )", "parse error at line 1, column 13: syntax error while parsing value - "
                                         "unexpected end of input; expected '[', '{', or a literal",
       true},
      {"empty file", "",
       "parse error at line 1, column 1: syntax error while parsing value - unexpected end of input; expected '[', "
       "'{', or a literal",
       true},
      {"trailing text", "{} x",
       "parse error at line 1, column 4: syntax error while parsing value - invalid literal; last read: '{} x'; "
       "expected end of input",
       true},
      {"not UTF-8", "{\"a\":\"\xc3\x28\"}", "stream did not contain valid UTF-8", true},
      {"nested 129 deep", "\n" + nested_arrays(129), "parse error at line 2, column 129: nesting deeper than 128 levels",
       true},
      {"nested 128 deep is fine", nested_arrays(128), nested_arrays(128), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(config_home());
    if (c.content) write_text(settings_file(), *c.content);
    auto r = call("get_user_config");
    if (c.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.reply);
    } else {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(r->dump(), c.reply);
    }
  }
  // Reading never creates anything.
  fs::remove_all(config_home());
  ASSERT_TRUE(call("get_user_config"));
  EXPECT_FALSE(fs::exists(config_home()));
}

TEST_F(ShellFixture, UnusableFilesAndDirectories) {
  // The settings path is a directory: both commands reply the read error and
  // nothing changes.
  fs::create_directories(settings_file());
  auto r = call("get_user_config");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Is a directory (os error 21)");
  r = call("set_user_config_key", {{"key", "k"}, {"value", 1}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Is a directory (os error 21)");
  EXPECT_TRUE(fs::is_directory(settings_file()));

  // The per-user directory cannot be created.
  fs::remove_all(config_home());
  // A file at the config home makes creating the per-user folder fail with ENOTDIR (20).
  write_text(config_home(), "a file where the directory should be");
  r = call("set_user_config_key", {{"key", "k"}, {"value", 1}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Not a directory (os error 20)");
  r = call("get_user_config");
  ASSERT_TRUE(r) << "no readable metadata reads as an empty object";
  EXPECT_EQ(r->dump(), "{}");
  // Removes the file so the argument checks below start from a missing config home.
  fs::remove(config_home());

  // Arguments: the key must be a string; the value may be anything.
  r = call("set_user_config_key", {{"key", 5}, {"value", 1}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "invalid args `key` for command `set_user_config_key`: invalid type: integer `5`, expected a string");
  // A missing value is refused too, though null and any other JSON value are accepted.
  r = call("set_user_config_key", {{"key", "k"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "invalid args `value` for command `set_user_config_key`: command set_user_config_key missing required key value");
  // Neither refused call created the settings file.
  EXPECT_FALSE(fs::exists(settings_file()));
}

// Damaged copies are kept three deep: the oldest go, the newest stays.
TEST_F(ShellFixture, DamagedCopiesKeptThreeDeep) {
  const auto dir = settings_file().parent_path();
  // Four earlier set-aside copies already exist, with stamps 1 to 4.
  for (const char* stamp : {"0000000001", "0000000002", "0000000003", "0000000004"})
    write_text(dir / (std::string("config.json.damaged-") + stamp), stamp);
  // A file without the damaged- prefix is neither counted nor removed.
  write_text(dir / "config.json.bak", "not ours");
  // Valid JSON that is not an object, so it is set aside as damaged.
  write_text(settings_file(), "[\"no object\"]");
  testing::LogCapture logs;
  ASSERT_TRUE(call("set_user_config_key", {{"key", "k"}, {"value", 1}}));
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  // Five names remain: config.json, the .bak file, stamps 3 and 4, and the new copy. Stamps 1 and
  // 2 were removed to keep three damaged copies. The new copy sorts last, so its stamp is greater
  // than 0000000004.
  ASSERT_EQ(names.size(), 5u);
  EXPECT_EQ(names[0], "config.json");
  EXPECT_EQ(names[1], "config.json.bak");
  EXPECT_EQ(names[2], "config.json.damaged-0000000003");
  EXPECT_EQ(names[3], "config.json.damaged-0000000004");
  EXPECT_EQ(read_text(dir / names[4]), "[\"no object\"]");
  // The warning goes to the app target at warn level and names the full path of the new copy.
  EXPECT_TRUE(logs.has(log::kApp, spdlog::level::warn,
                       "[settings] config.json could not be read (not a JSON object) → moved aside to " +
                           (dir / names[4]).string()));
  // Nothing could be set aside: nothing is overwritten.
  write_text(settings_file(), "{broken");
  // A 0500 folder allows no new or renamed entries, so the broken file cannot be moved aside. The
  // write must then fail with EACCES instead of replacing the content.
  fs::permissions(dir, fs::perms(0500));
  auto r = call("set_user_config_key", {{"key", "k"}, {"value", 2}});
  // Write access is restored before any ASSERT can return early, so the temporary directory can
  // still be removed.
  fs::permissions(dir, fs::perms(0700));
  if (::geteuid() != 0) {  // root writes anyway
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Permission denied (os error 13)");
    EXPECT_EQ(read_text(settings_file()), "{broken");
  }
}

TEST_F(ShellFixture, LargeValuesAndLinkedFiles) {
  // 8 MiB is 8388608 bytes, which must survive a write and a read unchanged.
  const std::string big(8 * 1024 * 1024, 'x');
  ASSERT_TRUE(call("set_user_config_key", {{"key", "small"}, {"value", 1}}));
  ASSERT_TRUE(call("set_user_config_key", {{"key", "big"}, {"value", big}}));
  auto r = call("get_user_config");
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["big"].get<std::string>(), big);
  EXPECT_EQ((*r)["small"], 1);

  // A settings file that is a symbolic link stays one; the content goes to
  // its target.
  fs::remove_all(config_home());
  auto target = home.path() / "elsewhere" / "settings.json";
  write_text(target, R"({"keep":true})");
  fs::create_directories(settings_file().parent_path());
  // The settings path becomes a link to a file outside the config folder.
  fs::create_symlink(target, settings_file());
  ASSERT_TRUE(call("set_user_config_key", {{"key", "channel"}, {"value", "beta"}}));
  EXPECT_TRUE(fs::is_symlink(settings_file()));
  // The write follows the link: the target gets the merged, sorted object, keeping "keep" and
  // adding "channel".
  EXPECT_EQ(read_text(target), "{\n  \"channel\": \"beta\",\n  \"keep\": true\n}");
}

// A write waits on fsync and preparing the storage directory copies the
// database: none of these answers on the calling (main) thread. The settings
// commands answer in call order, so a read sees every earlier write.
TEST_F(ShellFixture, SettingsAndStorageAnswerOffTheMainThreadInCallOrder) {
  std::vector<std::string> settings, storage;
  auto into = [](std::vector<std::string>& out) {
    // Each reply is recorded as its compact dump, or as "error: " followed by the error text.
    return [&out](bridge::Reply r) { out.push_back(r ? r->dump() : "error: " + r.error()); };
  };
  dispatcher.dispatch("set_user_config_key", {{"key", "k"}, {"value", 1}}, into(settings));
  dispatcher.dispatch("app_storage_root", Json::object(), into(storage));
  dispatcher.dispatch("set_user_config_key", {{"key", "k"}, {"value", 2}}, into(settings));
  dispatcher.dispatch("get_user_config", Json::object(), into(settings));
  dispatcher.dispatch("set_user_config_key", {{"key", "j"}, {"value", 3}}, into(settings));
  // No reply yet: these commands run on the pool, and their replies come back only through the
  // main queue, which has not been drained.
  EXPECT_TRUE(settings.empty());
  EXPECT_TRUE(storage.empty());

  // Drains the main queue until all four settings replies and the storage reply have come back.
  main.drain_until([&] { return settings.size() == 4 && storage.size() == 1; });
  // The read comes after the second write and before the write of j, so it sees only k=2.
  EXPECT_EQ(settings, (std::vector<std::string>{"null", "null", R"({"k":2})", "null"}));
  EXPECT_EQ(storage, std::vector<std::string>{Json((data_home() / "com.brevaro.pelagodrama" / "data" / "static").string()).dump()});
  // The file ends with both later writes.
  EXPECT_EQ(read_text(settings_file()), "{\n  \"j\": 3,\n  \"k\": 2\n}");
}

TEST(SettingsText, RefusesWhatCouldNotBeReadBack) {
  auto deep = Json::array();
  // 200 wrappings around the empty array make 201 levels, past the 128 that a read accepts.
  for (int i = 0; i < 200; ++i) deep = Json::array({deep});
  auto r = settings_text(Json{{"a", deep}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "nesting deeper than 128 levels");

  // A lone 0xFF byte is never valid UTF-8, so the text would fail to read back.
  r = settings_text(Json{{"bad", std::string("\xff")}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "invalid UTF-8 byte at index 0: 0xFF");
}

}  // namespace
}  // namespace glimmora::shell
