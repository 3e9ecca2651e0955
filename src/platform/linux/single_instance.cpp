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
#include "core/paths.hpp"
#include "core/process.hpp"
#include "platform/linux/host_impl.hpp"

namespace glimmora::platform::linux_host {

int acquire_instance_lock(const std::string& app_id, std::string& lock_path) {
  // A folder in /tmp that someone else made could hold a planted lock.
  auto dir = paths::runtime_base();
  if (!dir) {
    log::warn(log::kApp, "[instance] " + dir.error().message + "; no single-instance lock");
    return -2;
  }
  lock_path = (*dir / (app_id + ".lock")).string();
  UniqueFd fd(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!fd) {
    log::warn(log::kApp, "[instance] cannot open " + lock_path + ": " + proc::os_error_text(errno));
    return -2;
  }
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    int err = errno;
    if (err == EWOULDBLOCK) return -1;
    log::warn(log::kApp, "[instance] cannot lock " + lock_path + ": " + proc::os_error_text(err));
    return -2;
  }
  return fd.release();
}

}  // namespace glimmora::platform::linux_host
