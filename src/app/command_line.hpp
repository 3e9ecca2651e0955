#pragma once
// The program's own command line, read before anything else happens: --help
// and --version answer without a display, a process, a port or a file;
// anything else given is refused with status 2.
#include <optional>
#include <span>
#include <string>

namespace glimmora::app {

struct CommandLineAnswer {
  int status = 0;
  std::string out;  // for standard output
  std::string err;  // for standard error
};

// None: no arguments, start the application. Otherwise what to print and the
// exit status.
std::optional<CommandLineAnswer> answer_command_line(std::span<const char* const> args);

}  // namespace glimmora::app
