// The credential store and the refresh-token commands against a real
// gnome-keyring on a private session bus.
#include <gtest/gtest.h>

#include <cstdlib>

#include "auth/bounded_store.hpp"
#include "auth/credential_store.hpp"
#include "auth/prompt_ip_cache_key.hpp"
#include "core/log.hpp"
#include "keyring_support.hpp"
#include "platform/linux/secret_store_libsecret.hpp"

namespace glimmora::auth {
namespace {

using test::AuthCommands;
using test::LogCapture;

bool starts_with(const std::string& text, std::string_view prefix) { return text.rfind(prefix, 0) == 0; }

std::string describe(const bridge::Reply& r) { return r ? "ok " + r->dump() : "error " + r.error(); }

TEST(Utf8, StrictDecodingTable) {
  struct Case {
    std::string bytes;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"plain ascii", true},
      {"令牌 ✓ é", true},
      {"\xF0\x9F\x94\x91", true},                // U+1F511, four bytes
      {std::string("a\0b", 3), true},            // NUL is a character
      {"\xF4\x8F\xBF\xBF", true},                // U+10FFFF, the last one
      {"\xFF\xFE", false},                       // never in UTF-8
      {"\x80", false},                           // lone continuation byte
      {"\xC3", false},                           // cut short
      {"\xE2\x82", false},                       // cut short
      {"\xC0\xAF", false},                       // overlong "/"
      {"\xE0\x80\xAF", false},                   // overlong "/"
      {"\xED\xA0\x80", false},                   // surrogate U+D800
      {"\xF4\x90\x80\x80", false},               // past U+10FFFF
      {"ok\xE2\x28\xA1", false},                 // bad continuation
  };
  for (const auto& c : cases) EXPECT_EQ(is_utf8(c.bytes), c.valid) << testing::PrintToString(c.bytes);
}

// A page's session with the refresh token, step by step, in a keyring where
// nothing was ever stored.
TEST(RefreshToken, CommandSequence) {
  if (!test::is_rerun()) return test::rerun_current_test({.fresh_keyring = true});

  AuthCommands shell(platform::make_credential_store());
  const char* kStore = "auth_store_refresh_token";
  const char* kLoad = "auth_load_refresh_token";
  const char* kClear = "auth_clear_refresh_token";
  const std::string with_nul("tok\0en", 6);
  struct Step {
    const char* command;
    Json args;
    std::string reply;  // "ok <json>" or "error <text>"
    int items;          // items for the entry afterwards
  };
  const Step steps[] = {
      {kLoad, Json::object(), "ok null", 0},
      {kClear, Json::object(), "ok null", 0},
      {kStore, {{"token", "first-token"}}, "ok null", 1},
      {kLoad, Json::object(), R"(ok "first-token")", 1},
      {kStore, {{"token", "second ✓ 令牌"}}, "ok null", 1},
      {kLoad, Json::object(), R"(ok "second ✓ 令牌")", 1},
      {kClear, Json::object(), "ok null", 0},
      {kLoad, Json::object(), "ok null", 0},
      {kClear, Json::object(), "ok null", 0},
      {kStore, {{"token", ""}}, "ok null", 1},
      {kLoad, Json::object(), R"(ok "")", 1},
      {kStore, {{"token", with_nul}}, "ok null", 1},
      {kLoad, Json::object(), R"(ok "tok\u0000en")", 1},
      {kStore, Json::object(),
       "error invalid args `token` for command `auth_store_refresh_token`: command auth_store_refresh_token "
       "missing required key token",
       1},
      {kStore, {{"token", 5}},
       "error invalid args `token` for command `auth_store_refresh_token`: invalid type: integer `5`, expected a "
       "string",
       1},
      {kLoad, Json::object(), R"(ok "tok\u0000en")", 1},
  };
  int n = 0;
  for (const auto& step : steps) {
    SCOPED_TRACE("step " + std::to_string(++n) + ": " + step.command + " " + step.args.dump());
    EXPECT_EQ(describe(shell.call(step.command, step.args)), step.reply);
    EXPECT_EQ(test::count_items(kService, kRefreshTokenAccount), step.items);
  }
}

// Stored by one run of the shell, read by the next.
TEST(RefreshToken, SurvivesARestartOfTheShell) {
  const std::string token = "kept across runs ✓";
  if (!test::is_rerun()) {
    AuthCommands first_run(platform::make_credential_store());
    ASSERT_EQ(describe(first_run.call("auth_store_refresh_token", {{"token", token}})), "ok null");
    test::rerun_current_test({});
    EXPECT_EQ(describe(first_run.call("auth_clear_refresh_token")), "ok null");
    return;
  }
  AuthCommands next_run(platform::make_credential_store());
  EXPECT_EQ(describe(next_run.call("auth_load_refresh_token")), "ok " + Json(token).dump());
}

TEST(RefreshToken, StoredBytesThatAreNotUtf8) {
  auto store = platform::make_credential_store();
  ASSERT_TRUE(store->set(kService, kRefreshTokenAccount, "\xFF\xFE token"));
  AuthCommands shell(store);
  EXPECT_EQ(describe(shell.call("auth_load_refresh_token")), "error Data is not UTF-8 encoded");
  // The bad item can still be replaced and cleared.
  EXPECT_EQ(describe(shell.call("auth_store_refresh_token", {{"token", "fresh"}})), "ok null");
  EXPECT_EQ(describe(shell.call("auth_load_refresh_token")), R"(ok "fresh")");
  EXPECT_EQ(describe(shell.call("auth_clear_refresh_token")), "ok null");
  EXPECT_EQ(test::count_items(kService, kRefreshTokenAccount), 0);
}

// A locked collection is not "nothing stored": every operation reports the
// access text, and the prompt key falls back to none without writing.
TEST(LockedCollection, EveryOperationFailsWithTheAccessText) {
  if (!test::is_rerun()) return test::rerun_current_test({.fresh_keyring = true});

  const std::string token = "token-in-a-locked-keyring";
  const std::string key(64, 'a');
  auto store = platform::make_credential_store();
  ASSERT_TRUE(store->set(kService, kRefreshTokenAccount, token));
  ASSERT_TRUE(store->set(kService, kPromptKeyAccount, key));
  test::lock_default_collection();

  LogCapture logs;
  AuthCommands shell(store);
  for (const auto& [command, args] : std::vector<std::pair<std::string, Json>>{
           {"auth_load_refresh_token", Json::object()},
           {"auth_store_refresh_token", {{"token", "another"}}},
           {"auth_clear_refresh_token", Json::object()}}) {
    auto reply = shell.call(command, args);
    ASSERT_FALSE(reply.has_value()) << command << " " << reply->dump();
    EXPECT_TRUE(starts_with(reply.error(), kNoAccessPrefix)) << command << ": " << reply.error();
    EXPECT_EQ(reply.error().find(token), std::string::npos);
  }
  EXPECT_EQ(prompt_ip_cache_key(*store), std::nullopt);

  auto warnings = logs.warnings(log::kAuth);
  ASSERT_EQ(warnings.size(), 1u) << testing::PrintToString(warnings);
  EXPECT_TRUE(starts_with(warnings[0], "[prompt-ip] keychain read failed → memory-only cache: " +
                                           std::string(kNoAccessPrefix)))
      << warnings[0];
  for (const auto& line : logs.lines()) {
    EXPECT_EQ(line.text.find(token), std::string::npos) << line.text;
    EXPECT_EQ(line.text.find(key), std::string::npos) << line.text;
  }
  // Both items are still there: nothing was cleared or added.
  EXPECT_EQ(test::count_items(kService, kRefreshTokenAccount), 1);
  EXPECT_EQ(test::count_items(kService, kPromptKeyAccount), 1);
}

// No Secret Service at all: the commands reply the platform failure text and
// the prompt key falls back to none.
TEST(NoSessionBus, CommandsFailAndThePromptKeyIsNone) {
  if (!test::is_rerun()) {
    test::rerun_current_test({.adjust_env = test::point_bus_at_missing_socket});
    test::rerun_current_test({.adjust_env = test::remove_every_way_to_a_bus});
    return;
  }
  LogCapture logs;
  AuthCommands shell(platform::make_credential_store());
  for (const auto& [command, args] : std::vector<std::pair<std::string, Json>>{
           {"auth_load_refresh_token", Json::object()},
           {"auth_store_refresh_token", {{"token", "t"}}},
           {"auth_clear_refresh_token", Json::object()}}) {
    auto reply = shell.call(command, args);
    ASSERT_FALSE(reply.has_value()) << command << " " << reply->dump();
    EXPECT_TRUE(starts_with(reply.error(), kPlatformFailurePrefix)) << command << ": " << reply.error();
  }
  auto store = platform::make_credential_store();
  EXPECT_EQ(prompt_ip_cache_key(*store), std::nullopt);
  auto warnings = logs.warnings(log::kAuth);
  ASSERT_EQ(warnings.size(), 1u) << testing::PrintToString(warnings);
  EXPECT_TRUE(starts_with(warnings[0], "[prompt-ip] keychain read failed → memory-only cache: " +
                                           std::string(kPlatformFailurePrefix)))
      << warnings[0];
}

// A locked keyring, or none made yet, with a prompter that opens on the
// display and that no one answers: the platform's calls wait without end.
// Every call still answers in bounded time and the prompt key falls back to
// none (the launch goes on without it).
struct UnansweredCase {
  const char* name;
  const char* keyring_option;
  bool lock_first;
  const char* prompt_key_warning;
};

void check_unanswered(const UnansweredCase& c) {
  auto store = platform::make_credential_store();
  if (c.lock_first) {
    ASSERT_TRUE(store->set(kService, kRefreshTokenAccount, "token"));
    test::lock_default_collection();
  }
  LogCapture logs;
  AuthCommands shell(store);
  // Storing needs the keyring open: it waits on the prompt.
  auto stored = shell.call("auth_store_refresh_token", {{"token", "t"}});
  ASSERT_FALSE(stored.has_value()) << stored->dump();
  EXPECT_EQ(stored.error(), no_answer_in_time(kStoreAnswerLimit).message);
  // The others answer too, whatever the keyring makes of them: still waiting
  // (no access in time), or a failure once the abandoned prompter has gone.
  auto answered = [](const std::string& text) {
    return starts_with(text, kNoAccessPrefix) || starts_with(text, kPlatformFailurePrefix);
  };
  for (const char* command : {"auth_load_refresh_token", "auth_clear_refresh_token"}) {
    auto reply = shell.call(command);
    if (!reply) {
      EXPECT_TRUE(answered(reply.error())) << command << ": " << reply.error();
    }
  }
  EXPECT_EQ(prompt_ip_cache_key(*store), std::nullopt);
  auto warnings = logs.warnings(log::kAuth);
  ASSERT_EQ(warnings.size(), 1u) << testing::PrintToString(warnings);
  const std::string fallback = std::string(c.prompt_key_warning) + " → memory-only cache: ";
  EXPECT_TRUE(starts_with(warnings[0], fallback) && answered(warnings[0].substr(fallback.size()))) << warnings[0];
}

const UnansweredCase kUnanswered[] = {
    {"locked keyring", "--prompter", true, "[prompt-ip] keychain read failed"},
    {"no keyring made yet", "--unprepared", false, "[prompt-ip] keychain store failed"},
};

TEST(UnansweredStore, LockedKeyring) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "the unanswered prompt needs a display to open on";
  if (!test::is_rerun()) return test::rerun_current_test({.fresh_keyring = true, .keyring_option = "--prompter"});
  check_unanswered(kUnanswered[0]);
}

TEST(UnansweredStore, NoKeyringMadeYet) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "the unanswered prompt needs a display to open on";
  if (!test::is_rerun()) return test::rerun_current_test({.fresh_keyring = true, .keyring_option = "--unprepared"});
  check_unanswered(kUnanswered[1]);
}

TEST(NoStore, CommandsReplyThePlatformFailure) {
  AuthCommands shell(nullptr);
  for (const char* command : {"auth_load_refresh_token", "auth_clear_refresh_token"}) {
    auto reply = shell.call(command);
    ASSERT_FALSE(reply.has_value());
    EXPECT_TRUE(starts_with(reply.error(), kPlatformFailurePrefix)) << reply.error();
  }
}

}  // namespace
}  // namespace glimmora::auth
