/*
 * Keeps one process-wide registry of named spdlog loggers, all writing into a single distributing
 * sink. That sink writes to standard output from the start, and also to a rotating file once init
 * opens one. get creates a logger on the first use of a target, with the current level, and
 * returns the same instance after that. set_level and flush walk every logger made so far. The
 * registry mutex guards the map, the level and the file sink.
 */
#include "core/log.hpp"

#include <sys/stat.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <unordered_map>

#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include "core/paths.hpp"

namespace glimmora::log {
namespace {

constexpr std::size_t kFileLimitBytes = 40000;
constexpr std::size_t kFilesKept = 1;

struct Registry {
  std::mutex mutex;
  // The one sink every logger writes to, so a sink added later reaches loggers that already exist.
  std::shared_ptr<spdlog::sinks::dist_sink_mt> fanout = std::make_shared<spdlog::sinks::dist_sink_mt>();
  std::unordered_map<std::string, std::shared_ptr<spdlog::logger>> loggers;
  spdlog::level::level_enum level = spdlog::level::info;
  spdlog::sink_ptr file_sink;
};

Registry& registry() {
  // Built once on the first call, with the stdout sink already in place, so logging works before
  // init.
  static Registry* r = [] {
    auto* reg = new Registry;  // never destroyed: loggers are used from detached threads until exit
    auto out = std::make_shared<spdlog::sinks::stdout_sink_mt>();
    reg->fanout->add_sink(out);
    reg->fanout->set_pattern("[%Y-%m-%d][%H:%M:%S][%n][%L] %v");
    return reg;
  }();
  return *r;
}

}  // namespace

void init(const std::optional<std::filesystem::path>& log_file) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  // Only the first call that passes a path opens a file; later calls and calls without a path
  // change nothing.
  if (log_file && !r.file_sink) {
    std::error_code ec;
    // A failure here is ignored: if the folder is missing, the sink constructor throws and the
    // catch below leaves only standard output.
    paths::create_dirs(log_file->parent_path(), ec);
    // The log names the user's folders and the backend's errors: owner only,
    // also for each new file after a rotation, whatever the umask.
    spdlog::file_event_handlers private_files;
    private_files.after_open = [](const spdlog::filename_t&, std::FILE* f) {
      (void)::fchmod(::fileno(f), paths::kPrivateFileMode);
    };
    try {
      r.file_sink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(log_file->string(), kFileLimitBytes,
                                                                          kFilesKept, false, private_files);
      r.file_sink->set_pattern("[%Y-%m-%d][%H:%M:%S][%n][%L] %v");
      r.fanout->add_sink(r.file_sink);
    } catch (const spdlog::spdlog_ex&) {
      // No log file is not a reason to stop: standard output still works.
      r.file_sink.reset();
    }
  }
}

std::shared_ptr<spdlog::logger> get(std::string_view target) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.loggers.find(std::string(target));
  if (it != r.loggers.end()) return it->second;
  auto logger = std::make_shared<spdlog::logger>(std::string(target), r.fanout);
  logger->set_level(r.level);
  // Lines at info and above are flushed at once, so the file holds them even if the process ends
  // abruptly.
  logger->flush_on(spdlog::level::info);
  r.loggers.emplace(std::string(target), logger);
  return logger;
}

void add_sink(spdlog::sink_ptr sink) { registry().fanout->add_sink(std::move(sink)); }
void remove_sink(const spdlog::sink_ptr& sink) { registry().fanout->remove_sink(sink); }

void set_level(spdlog::level::level_enum level) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.level = level;
  for (auto& [_, l] : r.loggers) l->set_level(level);
}

void flush() {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  for (auto& [_, l] : r.loggers) l->flush();
}

void info(std::string_view target, std::string_view text) { get(target)->info("{}", text); }
void warn(std::string_view target, std::string_view text) { get(target)->warn("{}", text); }
void error(std::string_view target, std::string_view text) { get(target)->error("{}", text); }
void debug(std::string_view target, std::string_view text) { get(target)->debug("{}", text); }

}  // namespace glimmora::log
