#pragma once
// The updater as the shell runs it: one check started when the process
// starts (in parallel with the backend's boot) whose result answers the
// first check() from the page; every later check fetches anew. Offers are
// kept here by version, so a page can only install what it was offered.
// Work runs on threads of its own (a download may take minutes); callbacks
// arrive on those threads, or on the caller's when the start-up result
// answers a check at once.
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/error.hpp"
#include "core/json.hpp"
#include "update/updater.hpp"

namespace glimmora::update {

// Progress for the page: "Started" (with contentLength when known),
// "Progress" with chunkLength, "Finished". Chunks are merged so that at most
// one Progress goes out per interval; their lengths still add up to the
// bytes received.
class ProgressCoalescer {
 public:
  using Emit = std::function<void(const OrderedJson& event)>;
  explicit ProgressCoalescer(Emit emit, std::chrono::milliseconds interval = std::chrono::milliseconds(50))
      : emit_(std::move(emit)), interval_(interval) {}

  void started(std::optional<std::uint64_t> content_length);
  void chunk(std::size_t n);
  void finished();  // flushes what is pending first

 private:
  void flush();
  Emit emit_;
  std::chrono::milliseconds interval_;
  std::uint64_t pending_ = 0;
  std::chrono::steady_clock::time_point last_{};
};

class UpdateService {
 public:
  using CheckDone = std::function<void(Result<std::optional<Offer>>)>;
  using InstallDone = std::function<void(Result<void>)>;

  UpdateService(UpdaterSettings settings, std::filesystem::path install_root, std::function<bool()> beta_channel);

  // Starts the check whose result the first check() receives.
  void start_prefetch();

  void check(CheckDone done);

  // Installs the offer of `version` made by an earlier check.
  void download_and_install(const std::string& version, ProgressCoalescer::Emit on_event, InstallDone done);

  const std::filesystem::path& install_root() const { return root_; }

 private:
  struct Shared {
    std::mutex mutex;
    std::map<std::string, Offer> offers;
    bool installing = false;
    std::optional<std::string> installed;
  };

  Result<std::optional<Offer>> run_check();

  UpdaterSettings settings_;
  std::filesystem::path root_;
  std::function<bool()> beta_;
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  std::mutex prefetch_mutex_;
  std::optional<std::shared_future<Result<std::optional<Offer>>>> prefetch_;
};

// The update object's fields as the page sees them (downloadAndInstall is
// added by the bridge script): { version, body, date }.
OrderedJson offer_json(const Offer& offer);

}  // namespace glimmora::update
