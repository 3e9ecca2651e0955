/*
 * Decides whether the running program may replace its own install tree, and carries out a
 * replacement. A package is unpacked into a staging folder beside the tree and the tree inside it
 * is located. Its program is run with --version and must report the manifest's version, and only
 * then are the trees swapped. The replaced tree stays at a hidden ".previous" path beside the root
 * until remove_previous_tree deletes it; the staging folder is removed on every return.
 */
#include "update/install.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "core/process.hpp"
#include "core/scope_guard.hpp"
#include "core/try.hpp"
#include "core/unique_fd.hpp"

namespace glimmora::update {

namespace {

constexpr std::string_view kProgram = "glimmora";

std::string errno_text(int e) { return proc::os_error_text(e); }

// The tree inside the staging folder: the folder itself when it holds
// bin/glimmora, or its only sub-folder when the archive wraps the tree in one.
Result<fs::path> tree_in(const fs::path& staging) {
  std::error_code ec;
  // When the staging folder itself holds bin/glimmora, it is the tree. Otherwise exactly one entry
  // is allowed, and a second entry fails at once: "x/" alone works, "x/" plus "README" does not.
  if (fs::exists(staging / "bin" / kProgram, ec)) return staging;
  std::optional<fs::path> only;
  for (const auto& e : fs::directory_iterator(staging, ec)) {
    if (only) return fail("the package has no bin/glimmora");
    only = e.path();
  }
  if (only && fs::is_directory(fs::symlink_status(*only, ec)) && fs::exists(*only / "bin" / kProgram, ec)) return *only;
  return fail("the package has no bin/glimmora");
}

}  // namespace

Result<fs::path> updatable_install_root(const fs::path& exe) {
#ifdef GLIMMORA_DEVELOPMENT
  return fail("a development build does not update itself");
#endif
  std::error_code ec;
  // Links are resolved first, so a program started through a link is judged by where its file
  // really is: /opt/glimmora/bin/glimmora gives the root /opt/glimmora.
  fs::path real = fs::canonical(exe, ec);
  if (ec) return fail("cannot resolve the program's path: " + ec.message());
  fs::path bin = real.parent_path();
  if (bin.filename() != "bin" || real.filename() != kProgram)
    return fail("not running from an install tree (" + real.string() + ")");
  fs::path root = bin.parent_path();
  if (root == root.root_path()) return fail("an install tree at the file system root does not update itself");
  if (root == "/usr" || root.string().starts_with("/usr/"))
    return fail("installed under /usr, where the system's package manager updates it");
  // Only a tree that is the program's own may be replaced wholesale: a shared
  // prefix (~/.local, /usr/local) holds other programs in bin/.
  for (const auto& e : fs::directory_iterator(bin, ec)) {
    if (!e.path().filename().string().starts_with(kProgram))
      return fail("the install tree is shared with other programs (" + e.path().string() + ")");
  }
  if (ec) return fail("cannot list " + bin.string() + ": " + ec.message());
  // Both the root and its parent must be writable: the swap renames the root, and the staging and
  // .previous folders are created beside it.
  for (const auto& dir : {root, root.parent_path()}) {
    if (::access(dir.c_str(), W_OK) != 0) return fail("the install tree is not writable by its user (" + dir.string() + ")");
  }
  return root;
}

fs::path previous_tree_of(const fs::path& root) {
  return root.parent_path() / ("." + root.filename().string() + ".previous");
}

Result<std::string> staged_version(const fs::path& tree, std::chrono::milliseconds limit) {
  fs::path exe = tree / "bin" / kProgram;
  std::error_code ec;
  // symlink_status turns down a link standing in place of the program, and the execute permission
  // is checked before the program is spawned.
  if (!fs::is_regular_file(fs::symlink_status(exe, ec)) || ::access(exe.c_str(), X_OK) != 0)
    return fail("the package's bin/glimmora is not an executable file");
  proc::SpawnOptions options;
  options.args = {"--version"};
  options.out = proc::Stdio::Pipe;
  options.err = proc::Stdio::Null;
  auto child = proc::spawn(exe, options);
  if (!child) return fail("run the package's bin/glimmora --version: " + child.error().message);
  UniqueFd out_fd(child->take_stdout());
  int fd = out_fd.get();
  std::string out;
  auto deadline = std::chrono::steady_clock::now() + limit;
  bool timed_out = false;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timed_out = true;
      break;
    }
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) continue;
    char buf[4096];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // Reading continues to end of stream, but output stops being kept once 65536 bytes are held,
    // so a chatty program cannot grow the buffer without bound.
    if (out.size() < 65536) out.append(buf, static_cast<std::size_t>(n));
  }
  // The read end closes before the wait, so a child still writing gets an error instead of
  // blocking on a full pipe; a child that ran past the deadline is killed first.
  out_fd.reset();
  if (timed_out) ::kill(child->pid(), SIGKILL);
  auto status = child->wait();
  if (timed_out) return fail("the package's bin/glimmora --version did not finish");
  if (!status || !proc::exited_successfully(*status))
    return fail("the package's bin/glimmora --version failed (exit " +
                (status ? proc::exit_description(*status) : std::string("unknown")) + ")");
  auto line = std::string_view(out).substr(0, out.find('\n'));
  while (!line.empty() && (line.back() == ' ' || line.back() == '\r' || line.back() == '\t')) line.remove_suffix(1);
  auto space = line.find_last_of(" \t");
  // The version is the last word of the first line, after trailing spaces, tabs and a carriage
  // return are trimmed and one leading v is dropped: "glimmora v1.4.2\r\n" gives "1.4.2".
  auto word = space == std::string_view::npos ? line : line.substr(space + 1);
  if (!word.empty() && word[0] == 'v') word.remove_prefix(1);
  if (word.empty()) return fail("the package's bin/glimmora --version printed no version");
  return std::string(word);
}

Result<void> swap_trees(const fs::path& root, const fs::path& staged, const fs::path& previous) {
  std::error_code ec;
  // The exchange swaps both names in one step, so the root path never goes missing during the
  // swap.
  if (::renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, root.c_str(), RENAME_EXCHANGE) == 0) {
    // `staged` now names the old tree; move it aside.
    fs::remove_all(previous, ec);
    if (::rename(staged.c_str(), previous.c_str()) != 0) {
      // The new tree is in place; the old one just stays in the staging
      // folder, which the caller removes.
    }
    return {};
  }
  int e = errno;
  // Only a kernel or file system without the exchange takes the fallback; any other error leaves
  // both trees where they were.
  if (e != EINVAL && e != ENOSYS && e != ENOTSUP)
    return fail("replace the install tree: " + errno_text(e));
  // No exchange on this file system: two renames, undone if the second fails.
  fs::remove_all(previous, ec);
  if (::rename(root.c_str(), previous.c_str()) != 0)
    return fail("move the install tree aside: " + errno_text(errno));
  if (::rename(staged.c_str(), root.c_str()) != 0) {
    int e2 = errno;
    // If the second rename fails, the old tree is renamed back; when that also fails, the error
    // text says where the old tree now is.
    if (::rename(previous.c_str(), root.c_str()) != 0)
      return fail("put the new tree in place: " + errno_text(e2) + "; restoring the old tree failed too: " +
                  errno_text(errno) + " (it is at " + previous.string() + ")");
    return fail("put the new tree in place: " + errno_text(e2));
  }
  return {};
}

Result<void> install_package(const fs::path& root, const fs::path& package, const std::string& version,
                             const UnpackLimits& limits) {
  // mkdtemp replaces the six X characters with a unique suffix in place; the folder sits in the
  // root's parent, so the staged tree lies beside the root for the renames.
  std::string pattern = (root.parent_path() / ".glimmora-staging-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return fail("create a staging folder beside the install tree: " + errno_text(errno));
  fs::path staging = pattern;
  ScopeGuard remove_staging = [&] {
    std::error_code ec;
    fs::remove_all(staging, ec);
  };

  if (auto unpacked = unpack_archive(package, staging, limits); !unpacked)
    return fail("unpack the package: " + unpacked.error().message);
  auto tree = TRY(tree_in(staging));
  auto staged = TRY(staged_version(tree));
  if (staged != version)
    return fail("the package's bin/glimmora reports version " + staged + ", the manifest offers " + version);
  return swap_trees(root, tree, previous_tree_of(root));
}

bool remove_previous_tree(const fs::path& root) {
  auto previous = previous_tree_of(root);
  std::error_code ec;
  // True means a previous tree was found; the removal's own outcome is not reported.
  if (!fs::exists(fs::symlink_status(previous, ec))) return false;
  fs::remove_all(previous, ec);
  return true;
}

}  // namespace glimmora::update
