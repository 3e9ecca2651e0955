// One shell per user where GApplication cannot tell (no session bus): a
// second launch would clear the backend's port and kill the first instance's
// backend mid-work. An flock is released by the kernel when the holder dies,
// so a crashed instance never blocks the next start.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "core/log.hpp"
#include "core/process.hpp"
#include "platform/linux/host_impl.hpp"

namespace glimmora::platform::linux_host {

int acquire_instance_lock(const std::string& app_id, std::string& lock_path) {
  std::string dir;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && *runtime && ::access(runtime, W_OK) == 0) {
    dir = runtime;
  } else {
    dir = "/tmp/glimmora-" + std::to_string(::getuid());
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
      log::warn(log::kApp, "[instance] cannot create " + dir + ": " + proc::os_error_text(errno));
      return -2;
    }
    struct stat st {};
    // A directory in /tmp that someone else made could hold a planted lock.
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) {
      log::warn(log::kApp, "[instance] " + dir + " is not a private directory; no single-instance lock");
      return -2;
    }
  }
  lock_path = dir + "/" + app_id + ".lock";
  int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    log::warn(log::kApp, "[instance] cannot open " + lock_path + ": " + proc::os_error_text(errno));
    return -2;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) return -1;
    log::warn(log::kApp, "[instance] cannot lock " + lock_path + ": " + proc::os_error_text(err));
    return -2;
  }
  return fd;
}

}  // namespace glimmora::platform::linux_host
