#pragma once
// Runs a cleanup when the scope ends, written on the line after the
// acquisition it undoes, so no early return can skip it:
//   posix_spawn_file_actions_init(&actions);
//   ScopeGuard destroy_actions = [&] { posix_spawn_file_actions_destroy(&actions); };
#include <type_traits>
#include <utility>

namespace glimmora {

template <class F>
class [[nodiscard]] ScopeGuard {
 public:
  ScopeGuard(F cleanup) noexcept(std::is_nothrow_move_constructible_v<F>)  // NOLINT(google-explicit-constructor)
      : cleanup_(std::move(cleanup)) {}
  ~ScopeGuard() {
    if (armed_) cleanup_();
  }
  ScopeGuard(const ScopeGuard&) = delete;
  ScopeGuard& operator=(const ScopeGuard&) = delete;
  ScopeGuard(ScopeGuard&&) = delete;
  ScopeGuard& operator=(ScopeGuard&&) = delete;

  // The resource was handed on: skip the cleanup.
  void dismiss() noexcept { armed_ = false; }

 private:
  F cleanup_;
  bool armed_ = true;
};

template <class F>
ScopeGuard(F) -> ScopeGuard<F>;

}  // namespace glimmora
