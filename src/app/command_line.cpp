/*
 * Turns the program's arguments into an answer given before start-up: the usage text, the version
 * line, or a refusal with status 2. No arguments at all gives none, and the application starts.
 */
#include "app/command_line.hpp"

#include "core/version.hpp"

#include <string_view>

namespace glimmora::app {
namespace {

constexpr std::string_view kUsage =
    "Usage: glimmora [--help | --version]\n"
    "\n"
    "Desktop shell of the Glimmora short-drama workbench: starts the local\n"
    "backend (127.0.0.1:5679) and opens its window.\n"
    "\n"
    "Options:\n"
    "  -h, --help     print this text and exit\n"
    "  -V, --version  print the version and exit\n"
    "\n"
    "Environment:\n"
    "  GLIMMORA_VIRIV_HOME  the backend source home (folder with backend/ and frontend/)\n"
    "  GLIMMORA_LOG_LEVEL   \"debug\" also logs the backend's output lines\n";

}  // namespace

std::optional<CommandLineAnswer> answer_command_line(std::span<const char* const> args) {
  if (args.empty()) return std::nullopt;
  bool help = false;
  for (const char* raw : args) {
    // A null entry counts as an empty argument, which is then refused as unexpected argument ''.
    std::string_view arg = raw ? raw : "";
    if (arg == "-h" || arg == "--help") {
      help = true;
    } else if (arg != "-V" && arg != "--version") {
      // The first thing not understood is named; nothing else happens.
      std::string what = arg.starts_with("-") ? "unknown option '" : "unexpected argument '";
      // An unknown argument after -h still wins: "-h --foo" exits with status 2.
      return CommandLineAnswer{
          2, {}, "glimmora: " + what + std::string(arg) + "'\nTry 'glimmora --help' for more information.\n"};
    }
  }
  // Help wins whatever the order, so "-V -h" prints the usage; only version flags print the
  // version line.
  if (help) return CommandLineAnswer{0, std::string(kUsage), {}};
  return CommandLineAnswer{0, std::string("Glimmora ") + app_version() + "\n", {}};
}

}  // namespace glimmora::app
