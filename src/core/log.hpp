#pragma once
// Logging facility: every line of the shell's own code carries a target,
// "glimmora_viriv_mac_lib" or that name + "::" + module. All targets share one
// fan-out sink, so adding a destination (the log file, or a test's capture)
// reaches every target at once.
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include <spdlog/spdlog.h>

namespace glimmora::log {

inline constexpr std::string_view kApp = "glimmora_viriv_mac_lib";
inline constexpr std::string_view kSetup = "glimmora_viriv_mac_lib::setup";
inline constexpr std::string_view kBackend = "glimmora_viriv_mac_lib::backend";
inline constexpr std::string_view kAuth = "glimmora_viriv_mac_lib::auth";

// Standard output plus, when given, a size-limited file (40000 bytes, one
// older file kept). Minimum level info. Safe to call more than once.
void init(const std::optional<std::filesystem::path>& log_file);

std::shared_ptr<spdlog::logger> get(std::string_view target);

void add_sink(spdlog::sink_ptr sink);
void remove_sink(const spdlog::sink_ptr& sink);
void set_level(spdlog::level::level_enum level);
void flush();

void info(std::string_view target, std::string_view text);
void warn(std::string_view target, std::string_view text);
void error(std::string_view target, std::string_view text);
void debug(std::string_view target, std::string_view text);

}  // namespace glimmora::log
