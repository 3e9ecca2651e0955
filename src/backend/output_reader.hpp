#pragma once
// Capture of a child's standard output and standard error into the shared
// LogBuffer: one detached thread per pipe, reading line by line until every
// process holding the pipe has exited.
#include <memory>
#include <string>
#include <string_view>

#include "backend/log_buffer.hpp"
#include "core/process.hpp"

namespace glimmora::backend {

// Hands the child's two pipes to two detached reader threads, tagged
// "[{name}]" (stdout) and "[{name}!]" (stderr).
void attach_readers(proc::Child& child, std::string_view name, const std::shared_ptr<LogBuffer>& logs);

// The reader loop itself: reads `fd` through an 8192-byte buffer until end of
// stream (or a read error, which ends it rather than retrying), pushes
// "{tag} {line}" for every line that is valid UTF-8, and closes `fd`.
void read_lines(int fd, const std::string& tag, const std::shared_ptr<LogBuffer>& logs);

}  // namespace glimmora::backend
