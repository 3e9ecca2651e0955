// Updater figures, as the app computes them (bench/update.sh runs it beside
// minisign and curl):
//   update_bench verify PUBKEY_FILE SIGNATURE_FILE PACKAGE   -> verification time
//   update_bench download URL CA_FILE OUT_FILE                -> download time
//   update_bench gate [RUNS]   -> the first check() after the start-up check
//                                 finished: median and worst, microseconds
// Each prints the elapsed milliseconds of the work itself on one line.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <thread>
#include <vector>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "update/fetch.hpp"
#include "update/service.hpp"
#include "update/minisign.hpp"

using namespace glimmora;

namespace {

std::string read_text(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

double ms_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "verify" && argc == 5) {
    auto t0 = std::chrono::steady_clock::now();
    auto key = update::parse_public_key(read_text(argv[2]));
    if (!key) return std::fprintf(stderr, "%s\n", key.error().message.c_str()), 1;
    auto ok = update::verify_package(*key, read_text(argv[3]), argv[4]);
    if (!ok) return std::fprintf(stderr, "%s\n", ok.error().message.c_str()), 1;
    std::printf("%.1f\n", ms_since(t0));
    return 0;
  }
  if (mode == "download" && argc == 5) {
    update::Transport transport;
    transport.extra_ca_file = argv[3];
    int fd = ::open(argv[4], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return std::perror(argv[4]), 1;
    auto t0 = std::chrono::steady_clock::now();
    auto got = update::download_to_fd(argv[2], transport, fd, {});
    double ms = ms_since(t0);
    ::close(fd);
    if (!got) return std::fprintf(stderr, "%s\n", got.error().message.c_str()), 1;
    std::printf("%.1f\n", ms);
    return 0;
  }
  if (mode == "gate") {
    // What the launcher's gate waits for when the manifest answered during
    // boot: the answer is taken from the finished start-up check. The
    // endpoint refuses at once, so the start-up check is over quickly.
    int runs = argc > 2 ? std::atoi(argv[2]) : 200;
    update::UpdaterSettings settings;
    settings.endpoints = {"https://127.0.0.1:1/updates/latest.json"};
    settings.current_version = "1.0.0";
    std::vector<double> us;
    for (int i = 0; i < runs; ++i) {
      update::UpdateService service(settings, "/nonexistent", [] { return false; });
      service.start_prefetch();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      std::promise<void> answered;
      auto t0 = std::chrono::steady_clock::now();
      service.check([&](auto) { answered.set_value(); });
      answered.get_future().wait();
      us.push_back(ms_since(t0) * 1000);
    }
    std::sort(us.begin(), us.end());
    std::printf("gate check from the start-up result: median %.0f us, worst %.0f us (%d runs)\n", us[us.size() / 2],
                us.back(), runs);
    return 0;
  }
  std::fprintf(stderr, "usage: update_bench verify PUBKEY SIG FILE | download URL CA OUT | gate [RUNS]\n");
  return 2;
}
