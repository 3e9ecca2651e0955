/*
 * Frees a TCP port before launch. lsof lists the listening pids, and each pid is sorted as ours,
 * foreign or gone. A single foreign listener stops everything before any signal is sent. Our
 * listeners get SIGTERM, and the port is polled every 200 ms, up to 15 times. Whatever still
 * listens and is still ours then gets SIGKILL, followed by a short pause.
 */
#include "backend/port_clearing.hpp"

#include <algorithm>
#include <chrono>
#include <climits>
#include <string>
#include <thread>

#include "core/log.hpp"
#include "core/process.hpp"
#include "core/utf8.hpp"

namespace glimmora::backend {
namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(200);
// With 15 polls of 200 ms, SIGTERM has at most 3000 ms before SIGKILL is sent.
constexpr int kMaxPolls = 15;
constexpr auto kPauseAfterKill = std::chrono::milliseconds(300);

Result<proc::Output> query_listeners(const PortTools& tools, std::uint16_t port) {
  // -t prints bare pids, one per line, which parse_pids reads. -nP skips host and port name
  // lookups.
  return proc::run_capture(tools.lsof, {"-nP", "-iTCP:" + std::to_string(port), "-sTCP:LISTEN", "-t"});
}

void signal_each(const PortTools& tools, const std::vector<std::uint32_t>& pids, const char* signal) {
  // Exit statuses are ignored, because a pid may exit between the query and the signal.
  for (auto pid : pids) (void)proc::run_quiet(tools.kill, {signal, std::to_string(pid)});
}

std::string pid_list(const std::vector<std::uint32_t>& pids) {
  std::string out = "[";
  for (std::size_t i = 0; i < pids.size(); ++i) {
    if (i > 0) out += ", ";
    out += std::to_string(pids[i]);
  }
  return out + "]";
}

// `dir` equals `folder` or lies below it.
bool inside(const std::filesystem::path& dir, const std::filesystem::path& folder) {
  auto [f, d] = std::mismatch(folder.begin(), folder.end(), dir.begin(), dir.end());
  // The paths are compared by whole components, so "/a/bc" is not inside "/a/b". The folder
  // "/a/b/" ends in an empty component, which is why "/a/b" still matches it.
  return f == folder.end() || (std::next(f) == folder.end() && f->empty());  // "home/" ends in ""
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

std::vector<std::uint32_t> parse_pids(std::string_view raw) {
  std::string text = utf8::lossy(raw);
  std::vector<std::uint32_t> pids;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_space(text[i])) ++i;
    std::size_t start = i;
    while (i < text.size() && !is_space(text[i])) ++i;
    std::string_view token(text.data() + start, i - start);
    if (token.empty()) continue;
    // One leading '+' is accepted: "+45" gives 45, but a lone "+" is skipped.
    if (token.front() == '+') token.remove_prefix(1);
    if (token.empty()) continue;
    std::uint64_t value = 0;
    bool ok = true;
    for (char c : token) {
      if (c < '0' || c > '9') {
        ok = false;
        break;
      }
      value = value * 10 + static_cast<std::uint64_t>(c - '0');
      // The check runs after each digit, so the value before each multiplication is at most
      // UINT32_MAX and the product cannot overflow 64 bits.
      if (value > UINT32_MAX) {
        ok = false;
        break;
      }
    }
    // Zero, values above INT_MAX and tokens with non-digits are dropped, so "123 0 abc 7" gives
    // [123, 7]. This keeps the later casts to pid_t positive.
    if (!ok || value == 0 || value > INT_MAX) continue;
    pids.push_back(static_cast<std::uint32_t>(value));
  }
  return pids;
}

Ownership ownership(pid_t pid, const OwnedProcesses& owned) {
  auto facts = proc::process_facts(pid);
  if (!facts) return Ownership::Gone;
  for (const auto& r : owned.recorded) {
    // Start times are compared so that a reused pid does not match the record.
    if (pid == r.pid && facts->start_time == r.start_time) return Ownership::Ours;
    // A member of a recorded group, started after its leader; the leader
    // itself may be gone already (a group id is not reused while it has members).
    if (facts->pgid == r.pid && facts->start_time >= r.start_time) {
      auto leader = proc::process_facts(r.pid);
      // A live process under the leader's pid with a different start time is some other process,
      // so this record does not claim the group.
      if (!leader || leader->start_time == r.start_time) return Ownership::Ours;
    }
  }
  if (auto cwd = proc::working_directory(pid)) {
    for (const auto& folder : owned.folders) {
      std::error_code ec;
      // The folder is canonicalised when possible and used as given on error. The working
      // directory is compared as returned.
      auto real = std::filesystem::weakly_canonical(folder, ec);
      if (inside(*cwd, ec ? folder : real)) return Ownership::Ours;
    }
  }
  return Ownership::Foreign;
}

std::expected<void, PortFailure> clear_port(std::uint16_t port, const OwnedProcesses& owned,
                                            const PortTools& tools) {
  const std::string p = std::to_string(port);
  auto first = query_listeners(tools, port);
  if (!first) return std::unexpected(PortFailure{false, "lsof unavailable: " + first.error().message});

  std::vector<std::uint32_t> pids;
  for (auto pid : parse_pids(first->out)) {
    switch (ownership(static_cast<pid_t>(pid), owned)) {
      case Ownership::Ours:
        pids.push_back(pid);
        break;
      case Ownership::Foreign:
        // One foreign listener aborts the whole clearing, even when our processes also listen on
        // the port.
        return std::unexpected(PortFailure{true, "port " + p + " is in use by " +
                                                     proc::program_name(static_cast<pid_t>(pid)) + " (pid " +
                                                     std::to_string(pid) + ")"});
      case Ownership::Gone:
        break;
    }
  }
  if (pids.empty()) {
    log::info(log::kBackend, "[backend] port " + p + " free");
    return {};
  }
  log::warn(log::kBackend, "[backend] port " + p + " occupied by pid(s) " + pid_list(pids) + " — clearing");
  signal_each(tools, pids, "-TERM");

  for (int poll = 1; poll <= kMaxPolls; ++poll) {
    std::this_thread::sleep_for(kPollInterval);
    auto again = query_listeners(tools, port);
    // A failed lsof run counts as released, as does empty output. Any listed pid keeps the polling
    // going, foreign or ours. A release on the third poll logs "600ms".
    if (!again || again->out.empty()) {
      log::info(log::kBackend, "[backend] port " + p + " released after " +
                                   std::to_string(poll * kPollInterval.count()) + "ms");
      return {};
    }
  }

  log::warn(log::kBackend, "[backend] port " + p + " still held after SIGTERM — escalating to SIGKILL");
  // Ownership is checked again, so a pid that has since become foreign is not killed. If this
  // query fails, nothing is killed.
  if (auto last = query_listeners(tools, port)) {
    std::vector<std::uint32_t> still;
    for (auto pid : parse_pids(last->out))
      if (ownership(static_cast<pid_t>(pid), owned) == Ownership::Ours) still.push_back(pid);
    signal_each(tools, still, "-KILL");
    std::this_thread::sleep_for(kPauseAfterKill);
  }
  // Success is returned whether or not the port was freed after SIGKILL.
  return {};
}

}  // namespace glimmora::backend
