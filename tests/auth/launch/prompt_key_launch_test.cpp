// The prompt-IP cache key on its way into a backend launch: the key from the
// keyring reaches the backend, and when the keyring gives none the variable is
// removed, so a value in the shell's own environment never gets through.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "auth/prompt_ip_cache_key.hpp"
#include "backend/supervisor.hpp"
#include "core/log.hpp"
#include "keyring_support.hpp"
#include "platform/linux/secret_store_libsecret.hpp"

namespace glimmora::auth {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kShellValue = "value-from-the-shell-environment";
constexpr const char* kSituationVariable = "GLIMMORA_AUTH_SITUATION";

// A sidecar that writes down how it was started and exits.
constexpr std::string_view kRecorder =
    "#!/bin/sh\n"
    "if [ \"${PROMPT_IP_CACHE_KEY+set}\" = set ]; then v=\"set:$PROMPT_IP_CACHE_KEY\"; else v=unset; fi\n"
    "printf '%s' \"$v\" > ../seen.part && mv ../seen.part ../seen\n";

struct Situation {
  const char* name;
  bool fresh_keyring;  // else: no session bus
  std::optional<std::string> stored;
  bool lock;
  // What the backend sees: "set:<key>", "set:<new key>" or "unset".
  std::string expect;
  const char* warning;  // beginning of the one auth warning, or none
};

const Situation kSituations[] = {
    {"stored key", true, std::string(40, 'q'), false, "set:" + std::string(40, 'q'), nullptr},
    {"nothing stored", true, std::nullopt, false, "set:<new key>", nullptr},
    {"short key", true, "0123456789", false, "set:<new key>", nullptr},
    {"collection locked", true, std::string(64, 'b'), true, "unset",
     "[prompt-ip] keychain read failed → memory-only cache: Couldn't access platform secure storage: "},
    {"no session bus", false, std::nullopt, false, "unset",
     "[prompt-ip] keychain read failed → memory-only cache: Platform secure storage failure: "},
};

std::string launch_and_record(const std::shared_ptr<CredentialStore>& store) {
  const fs::path root = test::make_temp_dir();
  const fs::path home = root / "home";
  fs::create_directories(home / "backend");
  const fs::path sidecar = root / "sidecar";
  std::ofstream(sidecar) << kRecorder;
  ::chmod(sidecar.c_str(), 0755);

  backend::SupervisorContents contents(std::make_shared<backend::LogBuffer>(),
                                       [store] { return prompt_ip_cache_key(*store); });
  auto launched = backend::spawn_servers(contents, home, sidecar);
  if (!launched) {
    ADD_FAILURE() << "launch failed: " << launched.error().chain();
    return {};
  }
  EXPECT_EQ(contents.mode, backend::BackendMode::Sidecar);
  // Wait for the stand-in to write its record (it exits right after).
  const fs::path seen = home / "seen";
  for (int i = 0; i < 600 && !fs::exists(seen); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  backend::kill_servers(contents);
  std::ifstream in(seen);
  std::string record((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  fs::remove_all(root);
  return record;
}

TEST(BackendLaunch, PromptKeyReachesTheBackendOrNothingDoes) {
  if (!test::is_rerun()) {
    for (const auto& s : kSituations) {
      SCOPED_TRACE(s.name);
      test::rerun_current_test({.fresh_keyring = s.fresh_keyring, .adjust_env = [&](proc::Environment& env) {
                                  env.set(kSituationVariable, s.name);
                                  env.set("PROMPT_IP_CACHE_KEY", std::string(kShellValue));
                                  if (!s.fresh_keyring) test::point_bus_at_missing_socket(env);
                                }});
    }
    return;
  }

  const char* name = std::getenv(kSituationVariable);
  ASSERT_NE(name, nullptr);
  const Situation* s = nullptr;
  for (const auto& candidate : kSituations)
    if (candidate.name == std::string_view(name)) s = &candidate;
  ASSERT_NE(s, nullptr) << name;
  ASSERT_STREQ(std::getenv("PROMPT_IP_CACHE_KEY"), kShellValue.data());

  auto store = platform::make_credential_store();
  if (s->stored) {
    ASSERT_TRUE(store->set(kService, kPromptKeyAccount, *s->stored));
  }
  if (s->lock) test::lock_default_collection();

  test::LogCapture logs;
  const std::string record = launch_and_record(store);
  if (s->expect == "set:<new key>") {
    auto stored = store->get(kService, kPromptKeyAccount);
    ASSERT_TRUE(stored && *stored) << "no key was stored";
    EXPECT_EQ((*stored)->size(), 64u);
    EXPECT_EQ(record, "set:" + **stored);
  } else {
    EXPECT_EQ(record, s->expect);
  }

  auto warnings = logs.warnings(log::kAuth);
  if (s->warning) {
    ASSERT_EQ(warnings.size(), 1u) << testing::PrintToString(warnings);
    EXPECT_EQ(warnings[0].rfind(s->warning, 0), 0u) << warnings[0];
  } else {
    EXPECT_TRUE(warnings.empty()) << testing::PrintToString(warnings);
  }
  // Neither the key nor the shell's value shows up in any log line.
  for (const auto& line : logs.lines()) {
    EXPECT_EQ(line.text.find(kShellValue), std::string::npos) << line.text;
    if (record.rfind("set:", 0) == 0) {
      EXPECT_EQ(line.text.find(record.substr(4)), std::string::npos) << line.text;
    }
  }
}

}  // namespace
}  // namespace glimmora::auth
