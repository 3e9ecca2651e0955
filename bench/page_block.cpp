// How long the shell's main thread is held when a page posts a message the
// bridge refuses. The real window (the window tests' fixture around
// LinuxHost) runs a main-loop heartbeat, a high-priority tick every
// millisecond. Each round (a page builds a message, invokes a command with it
// and reports what it got) records three things: the longest stretch of the
// main thread's own CPU time between two ticks (work done in one go), the
// same without the window's paint cycles (GTK drawing the window in software
// under Xvfb, which any change of the page causes), and the longest wall-clock
// gap (which also counts time the thread was not scheduled: on a loaded
// machine, most of it). Baselines in the same run: a tiny message from the
// same place, and the same page building the 50 MB text without sending it.
//
//   bash bench/page_block.sh [BUILD_DIR] [--benchmark_filter=...]
//
// Places: a frame of a foreign origin inside the backend page (refused by
// origin), and the backend page itself (allowed; refused above 16 MiB).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "window_support.hpp"

namespace glimmora::window_test {
namespace {

const char* const kHostPage = R"HTML(<!doctype html><meta charset=utf-8><title>host</title><script>
  window.frameIn = (src) => {
    for (const old of document.querySelectorAll('iframe')) old.remove();
    const f = document.createElement('iframe');
    f.src = src;
    document.body.appendChild(f);
  };
</script>)HTML";

// Builds a message of BYTES characters, invokes a command with it and POSTs
// what the call got to /result.
const char* const kSendScript = R"JS(
  const x = 'a'.repeat(BYTES);
  const r = await glimmora.invoke('marker', { x }).then(() => 'resolved', String);
  await fetch('/result', { method: 'POST', body: r });
)JS";

// The same work in the page without the bridge: the message's JSON text is
// built (as the bridge's first step does) but not sent.
const char* const kBuildScript = R"JS(
  const x = 'a'.repeat(BYTES);
  const text = JSON.stringify({ x }) + '\n';
  await fetch('/result', { method: 'POST', body: text.indexOf('\n') > BYTES ? 'built' : 'short' });
)JS";

struct Rig {
  HttpServer backend, foreign;
  std::unique_ptr<FixtureProcess> f;
  std::size_t heartbeats = 0;
  std::size_t started = 0;

  bool ready() {
    backend.route("/host.html", "text/html", kHostPage);
    f = std::make_unique<FixtureProcess>(FixtureOptions{.env = {{"FIXTURE_BACKEND_ORIGIN", backend.origin()}}});
    if (!f->wait_event("page_loaded",
                       [](const Json& e) { return e.value("uri", "") == "glimmora://localhost/index.html"; }))
      return false;
    f->eval("location.href = '" + backend.origin() + "/host.html'");
    return f
        ->wait_event("page_loaded",
                     [this](const Json& e) { return e.value("uri", "") == backend.origin() + "/host.html"; })
        .has_value();
  }

  struct Round {
    double gap_us = -1;        // longest main-loop gap
    double busy_us = -1;       // longest stretch of main-thread work
    double unpainted_us = -1;  // ...not counting the window's paint cycles
    std::string answer;        // what the page's call got
  };

  Round round(bool from_frame, std::size_t bytes, bool call) {
    f->send({{"op", "heartbeat_start"}});
    if (!f->wait_nth("heartbeat_started", ++started)) return {.answer = "no heartbeat"};
    std::string script = call ? kSendScript : kBuildScript;
    for (auto at = script.find("BYTES"); at != std::string::npos; at = script.find("BYTES"))
      script.replace(at, 5, std::to_string(bytes));
    std::optional<std::string> answer;
    if (from_frame) {
      const std::string page = std::string(call ? "/send-" : "/build-") + std::to_string(bytes) + ".html";
      foreign.route(page, "text/html",
                    "<!doctype html><meta charset=utf-8><script>(async () => {" + script + "})();</script>");
      f->eval("frameIn('" + foreign.origin() + page + "')");
      answer = foreign.next_post("/result");
    } else {
      f->eval("(async () => {" + script + "})();");
      answer = backend.next_post("/result");
    }
    f->send({{"op", "heartbeat_stop"}});
    auto beat = f->wait_nth("heartbeat", ++heartbeats);
    if (!answer || !beat) return {.answer = "no answer"};
    return {(*beat)["longest_gap_us"].get<double>(), (*beat)["longest_busy_us"].get<double>(),
            (*beat)["longest_unpainted_busy_us"].get<double>(), *answer};
  }
};

Rig* rig = nullptr;

// Mean and worst over a row's rounds, in ms.
struct Stat {
  double sum = 0, worst = 0;
  int n = 0;
  void add(double us) {
    sum += us / 1e3;
    worst = std::max(worst, us / 1e3);
    ++n;
  }
  double mean() const { return n ? sum / n : 0; }
};
struct Figure {
  Stat busy, unpainted, gap;
};
std::map<std::string, Figure> figures;

void Post(benchmark::State& state, const std::string& name, bool from_frame, std::size_t bytes, bool call,
          const std::string& expected) {
  Figure fig;
  for (auto _ : state) {
    auto r = rig->round(from_frame, bytes, call);
    if (r.gap_us < 0 || r.answer != expected) {
      state.SkipWithError(("unexpected answer: " + r.answer.substr(0, 200)).c_str());
      return;
    }
    state.SetIterationTime(r.busy_us / 1e6);
    fig.busy.add(r.busy_us);
    fig.unpainted.add(r.unpainted_us);
    fig.gap.add(r.gap_us);
  }
  state.counters["worst_busy_ms"] = fig.busy.worst;
  state.counters["unpainted_ms"] = fig.unpainted.mean();
  state.counters["gap_ms"] = fig.gap.mean();
  figures[name] = fig;
}

std::string refused_by_origin(const std::string& origin) {
  return "command marker refused: origin " + origin + " is not allowed to call shell commands";
}

constexpr std::size_t kTiny = 16;
constexpr std::size_t k50MB = 50u * 1024 * 1024;

void register_all() {
  const auto foreign = rig->foreign.origin();
  struct Row {
    const char* name;
    bool from_frame;
    std::size_t bytes;
    bool call;
    std::string expected;
  } rows[] = {
      {"foreign_frame/tiny", true, kTiny, true, refused_by_origin(foreign)},
      {"foreign_frame/50MB", true, k50MB, true, refused_by_origin(foreign)},
      {"foreign_frame/50MB_not_sent", true, k50MB, false, "built"},
      {"allowed_page/tiny", false, kTiny, true, "resolved"},
      {"allowed_page/50MB", false, k50MB, true,
       "command marker refused: its arguments exceed 16777216 characters of JSON text"},
      {"allowed_page/50MB_not_sent", false, k50MB, false, "built"},
  };
  for (const auto& row : rows) {
    benchmark::RegisterBenchmark(
        row.name, [row](benchmark::State& s) { Post(s, row.name, row.from_frame, row.bytes, row.call, row.expected); })
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(10);
  }
}

}  // namespace
}  // namespace glimmora::window_test

int main(int argc, char** argv) {
  using namespace glimmora::window_test;
  benchmark::Initialize(&argc, argv);
  Rig r;
  rig = &r;
  if (!r.ready()) {
    std::fprintf(stderr, "the window fixture did not show the backend page (a display? run bench/page_block.sh)\n%s",
                 r.f ? r.f->stderr_text().c_str() : "");
    return 1;
  }
  register_all();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // "Time" above is the mean of each round's longest busy stretch.
  std::printf("\nmain thread per round, mean (worst) in ms; ratios of the means:\n%-34s %17s %17s %17s\n", "",
              "longest busy", "without painting", "longest gap");
  auto cell = [](const Stat& s) {
    char text[40];
    std::snprintf(text, sizeof text, "%.2f (%.2f)", s.mean(), s.worst);
    return std::string(text);
  };
  for (const char* place : {"foreign_frame", "allowed_page"}) {
    for (const char* what : {"tiny", "50MB", "50MB_not_sent"}) {
      auto it = figures.find(std::string(place) + "/" + what);
      if (it == figures.end()) continue;
      const auto& f = it->second;
      std::printf("%-34s %17s %17s %17s\n", it->first.c_str(), cell(f.busy).c_str(), cell(f.unpainted).c_str(),
                  cell(f.gap).c_str());
    }
    auto tiny = figures.find(std::string(place) + "/tiny");
    auto big = figures.find(std::string(place) + "/50MB");
    auto unsent = figures.find(std::string(place) + "/50MB_not_sent");
    if (tiny == figures.end() || big == figures.end() || unsent == figures.end()) continue;
    auto ratio = [](const Stat& a, const Stat& b) { return b.mean() > 0 ? a.mean() / b.mean() : 0; };
    for (auto [label, base] : {std::pair{"tiny", tiny}, std::pair{"50MB_not_sent", unsent}}) {
      std::printf("%-34s %17.2f %17.2f %17.2f\n", (std::string(place) + " 50MB / " + label).c_str(),
                  ratio(big->second.busy, base->second.busy), ratio(big->second.unpainted, base->second.unpainted),
                  ratio(big->second.gap, base->second.gap));
    }
  }
  r.f->send({{"op", "quit"}});
  r.f->wait_exit();
  return 0;
}
