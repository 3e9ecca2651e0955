#pragma once
// A credential store whose every call gives an answer within a fixed time.
// The platform's store can wait without limit (a locked keyring whose unlock
// prompt cannot be shown, a session bus being autolaunched); the calls run on
// a thread of their own, the caller waits at most `limit`, and a call that has
// not answered by then is reported as an access failure and interrupted.
#include <chrono>
#include <memory>

#include "auth/credential_store.hpp"

namespace glimmora::auth {

// Long enough for a keyring daemon to start on first use, short enough that
// a start-up falls back to the memory-only prompt key without a noticeable stall.
inline constexpr std::chrono::milliseconds kStoreAnswerLimit{4000};

// The failure text of a call that did not answer in time.
Error no_answer_in_time(std::chrono::milliseconds limit);

class BoundedStore final : public CredentialStore {
 public:
  BoundedStore(std::shared_ptr<CredentialStore> inner, std::chrono::milliseconds limit);
  ~BoundedStore() override;

  Result<std::optional<std::string>> get(std::string_view service, std::string_view account) override;
  Result<void> set(std::string_view service, std::string_view account, std::string_view secret) override;
  Result<bool> remove(std::string_view service, std::string_view account) override;
  void interrupt() override;

 private:
  struct Worker;
  template <class T, class Call>
  Result<T> bounded(Call call);

  std::shared_ptr<Worker> worker_;
  std::chrono::milliseconds limit_;
};

}  // namespace glimmora::auth
