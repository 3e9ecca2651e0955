#include <cstdio>
#include <span>

#include "app/command_line.hpp"
#include "app/run.hpp"

int main(int argc, char** argv) {
  // Before anything else: --help and --version must not need a display or
  // touch the log file, a port or a process.
  std::span<const char* const> args(const_cast<const char* const*>(argv) + (argc > 0 ? 1 : 0),
                                    argc > 0 ? static_cast<std::size_t>(argc - 1) : 0);
  if (auto answer = glimmora::app::answer_command_line(args)) {
    std::fputs(answer->out.c_str(), stdout);
    std::fputs(answer->err.c_str(), stderr);
    return answer->status;
  }
  glimmora::app::run(argc, argv);
}
