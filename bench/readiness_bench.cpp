// Latency of check_ready: the two HTTP requests (each on a fresh client) plus
// the supervisor-lock read, as one launcher poll costs it.
//
//   readiness_bench                       in-process loopback server
//   readiness_bench --base-url=http://127.0.0.1:5679   a running backend
//   readiness_bench --calls=5000
//
// Prints median, p99 and the rest in milliseconds. The figures go to
// docs/performance.md ("Readiness").
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <numeric>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "../tests/backend_readiness/loopback_http.hpp"
#include "backend/readiness.hpp"
#include "backend/supervisor.hpp"

using namespace glimmora;

namespace {

double percentile(const std::vector<double>& sorted, double p) {
  if (sorted.empty()) return 0;
  auto idx = static_cast<std::size_t>(p * static_cast<double>(sorted.size() - 1) + 0.5);
  return sorted[std::min(idx, sorted.size() - 1)];
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t calls = 1000;
  std::optional<std::string> base_url;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a.starts_with("--calls="))
      calls = std::strtoul(argv[i] + 8, nullptr, 10);
    else if (a.starts_with("--base-url="))
      base_url = std::string(a.substr(11));
    else {
      std::fprintf(stderr, "usage: %s [--calls=N] [--base-url=URL]\n", argv[0]);
      return 2;
    }
  }

  std::unique_ptr<testing::LoopbackHttpServer> server;
  if (!base_url) {
    server = std::make_unique<testing::LoopbackHttpServer>([](const testing::HttpExchange& ex) {
      testing::CannedResponse r;
      r.body = ex.path == "/api/v1/health" ? R"({"status":"ok"})" : R"({"data":[{"id":1,"name":"openai-text"}]})";
      return r;
    });
    base_url = server->base_url();
  }

  backend::BackendSupervisor supervisor("/tmp", std::nullopt, backend::SupervisorContents{});
  std::vector<double> ms;
  ms.reserve(calls);
  std::size_t ready = 0;
  // A few untimed calls first, so one-time set-up (library initialisation,
  // the server's first threads) is not counted.
  for (int i = 0; i < 5; ++i) (void)backend::check_ready(supervisor, *base_url);
  for (std::size_t i = 0; i < calls; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    auto record = backend::check_ready(supervisor, *base_url);
    auto t1 = std::chrono::steady_clock::now();
    ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    if (record && (*record)["backend"] == true && (*record)["has_configs"] == true) ++ready;
  }
  std::sort(ms.begin(), ms.end());
  double mean = ms.empty() ? 0 : std::accumulate(ms.begin(), ms.end(), 0.0) / static_cast<double>(ms.size());
  std::printf("check_ready against %s (%s)\n", base_url->c_str(), server ? "in-process loopback server" : "external");
  std::printf("calls %zu, records with backend and has_configs true: %zu\n", calls, ready);
  std::printf("median %.3f ms  p99 %.3f ms  mean %.3f ms  min %.3f ms  max %.3f ms\n", percentile(ms, 0.5),
              percentile(ms, 0.99), mean, ms.empty() ? 0 : ms.front(), ms.empty() ? 0 : ms.back());
  return ready == calls ? 0 : 1;
}
