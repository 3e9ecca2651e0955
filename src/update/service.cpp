/*
 * Runs update checks and installs on detached threads and reports through callbacks.
 * start_prefetch launches one check and keeps its shared_future. The first check() afterwards
 * takes that future, answering at once if it is ready and otherwise on a new thread. Each
 * successful check records its offer by version. download_and_install accepts only a recorded
 * version, lets one install run at a time through the installing flag, and records the version
 * once it succeeds. ProgressCoalescer turns download callbacks into Started, Progress and Finished
 * events, batching byte counts by time.
 */
#include "update/service.hpp"

#include <thread>

#include "core/log.hpp"

namespace glimmora::update {

void ProgressCoalescer::started(std::optional<std::uint64_t> content_length) {
  OrderedJson data = OrderedJson::object();
  if (content_length) data["contentLength"] = *content_length;
  emit_(OrderedJson{{"event", "Started"}, {"data", data}});
  // The interval counts from Started, so the first Progress comes no sooner than one interval
  // later.
  last_ = std::chrono::steady_clock::now();
}

// Bytes accumulate in pending_ and are emitted at most once per interval. Many small chunks inside
// one interval become a single Progress carrying their sum.
void ProgressCoalescer::chunk(std::size_t n) {
  pending_ += n;
  auto now = std::chrono::steady_clock::now();
  if (now - last_ >= interval_) {
    flush();
    last_ = now;
  }
}

void ProgressCoalescer::flush() {
  // Nothing is emitted for zero bytes, so finished() right after a flush sends only Finished.
  if (pending_ == 0) return;
  emit_(OrderedJson{{"event", "Progress"}, {"data", {{"chunkLength", pending_}}}});
  pending_ = 0;
}

void ProgressCoalescer::finished() {
  flush();
  emit_(OrderedJson{{"event", "Finished"}});
}

OrderedJson offer_json(const Offer& offer) {
  return OrderedJson{{"version", offer.version}, {"body", offer.notes}, {"date", offer.pub_date}};
}

UpdateService::UpdateService(UpdaterSettings settings, std::filesystem::path install_root,
                             std::function<bool()> beta_channel)
    : settings_(std::move(settings)), root_(std::move(install_root)), beta_(std::move(beta_channel)) {}

Result<std::optional<Offer>> UpdateService::run_check() {
  // With no beta callback, the check uses the stable channel.
  bool beta = beta_ && beta_();
  auto result = check_for_update(settings_, beta);
  // An error passes through unchanged and records nothing.
  if (!result) return result;
  if (const std::optional<Offer>& offer = *result) {
    log::info(log::kApp, "[update] version " + offer->version + " offered by " + offer->manifest_url);
    std::lock_guard lock(shared_->mutex);
    // A later offer of the same version replaces the earlier one.
    shared_->offers[offer->version] = *offer;
  }
  return result;
}

void UpdateService::start_prefetch() {
  std::lock_guard lock(prefetch_mutex_);
  // At most one prefetch per service, however often this is called.
  if (prefetch_) return;
  std::packaged_task<Result<std::optional<Offer>>()> task([this] { return run_check(); });
  prefetch_ = task.get_future().share();
  std::thread(std::move(task)).detach();
}

void UpdateService::check(CheckDone done) {
  std::optional<std::shared_future<Result<std::optional<Offer>>>> prefetched;
  {
    std::lock_guard lock(prefetch_mutex_);
    // Only the first check answers from the start-up result.
    prefetched = std::exchange(prefetch_, std::shared_future<Result<std::optional<Offer>>>{});
    // An invalid future means no prefetch was started or it was already taken, so this check runs
    // afresh.
    if (prefetched && !prefetched->valid()) prefetched.reset();
  }
  // The start-up result is usually in by the time the launcher asks: answer
  // at once rather than wait for a new thread to be scheduled.
  if (prefetched && prefetched->wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
    done(prefetched->get());
    return;
  }
  std::thread([this, prefetched, done = std::move(done)] {
    // A prefetch still in flight is waited on here rather than starting a second check.
    done(prefetched ? prefetched->get() : run_check());
  }).detach();
}

void UpdateService::download_and_install(const std::string& version, ProgressCoalescer::Emit on_event,
                                         InstallDone done) {
  Offer offer;
  {
    std::lock_guard lock(shared_->mutex);
    // Asking again for the version already installed succeeds at once, without downloading.
    if (shared_->installed == version) {
      done({});  // already in place; relaunching starts it
      return;
    }
    auto it = shared_->offers.find(version);
    if (it == shared_->offers.end()) {
      done(fail("no update to version " + version + " was offered"));
      return;
    }
    if (shared_->installing) {
      done(fail("an update is already being installed"));
      return;
    }
    // The flag is set before the lock is released, so a second call sees it. The worker clears it
    // whatever the result.
    shared_->installing = true;
    offer = it->second;
  }
  // The worker copies settings, root, shared_ and the offer into its own capture rather than
  // reading them through this.
  std::thread([settings = settings_, root = root_, shared = shared_, offer = std::move(offer),
               on_event = std::move(on_event), done = std::move(done)] {
    ProgressCoalescer progress(on_event);
    InstallEvents events;
    // These lambdas hold progress by reference, and it lives until this thread's lambda returns,
    // after the install call is done with them.
    events.started = [&](std::optional<std::uint64_t> length) { progress.started(length); };
    events.progress = [&](std::size_t n) { progress.chunk(n); };
    events.finished = [&] { progress.finished(); };
    auto result = update::download_and_install(settings, offer, root, events);
    {
      std::lock_guard lock(shared->mutex);
      shared->installing = false;
      // Only success records the installed version, so a failed version can be tried again.
      if (result) shared->installed = offer.version;
    }
    done(std::move(result));
  }).detach();
}

}  // namespace glimmora::update
