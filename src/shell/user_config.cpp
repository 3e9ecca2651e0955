#include "shell/user_config.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/json_nesting.hpp"
#include "core/log.hpp"
#include "core/paths.hpp"
#include "core/process.hpp"
#include "core/scope_guard.hpp"
#include "core/try.hpp"
#include "core/unique_fd.hpp"
#include "core/utf8.hpp"

namespace glimmora::shell {
namespace {

namespace fs = std::filesystem;

bool has_metadata(const fs::path& file) {
  struct stat st{};
  return ::stat(file.c_str(), &st) == 0;
}

Result<std::string> read_file(const fs::path& file) {
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return fail(proc::os_error_text(errno));
  return proc::read_all(fd.get());
}

// "[json.exception.parse_error.101] parse error at ..." without the tag.
std::string without_exception_tag(std::string_view what) {
  if (what.starts_with("[json.exception.")) {
    auto end = what.find("] ");
    if (end != std::string_view::npos) what.remove_prefix(end + 2);
  }
  return std::string(what);
}

std::string depth_error_at(std::string_view s, std::size_t pos) {
  std::size_t line = 1, column = 1;
  for (std::size_t i = 0; i < pos; ++i) {
    if (s[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return "parse error at line " + std::to_string(line) + ", column " + std::to_string(column) +
         ": nesting deeper than " + std::to_string(kMaxSettingsDepth) + " levels";
}

Result<Json> parse_settings(std::string_view s) {
  if (!utf8::valid(s)) return fail("stream did not contain valid UTF-8");
  if (auto at = json_too_deep_at(s, kMaxSettingsDepth)) return fail(depth_error_at(s, *at));
  try {
    return Json::parse(s);
  } catch (const Json::exception& e) {
    return fail(without_exception_tag(e.what()));
  }
}

std::size_t nesting_depth(const Json& v) {
  std::size_t deepest = 0;
  std::vector<std::pair<const Json*, std::size_t>> todo{{&v, 1}};
  while (!todo.empty()) {
    auto [j, d] = todo.back();
    todo.pop_back();
    if (!j->is_structured()) continue;
    deepest = std::max(deepest, d);
    if (d > kMaxSettingsDepth) break;
    for (const auto& child : *j) todo.emplace_back(&child, d + 1);
  }
  return deepest;
}

// Writes `bytes` to a new file beside `target` and renames it over `target`.
Result<void> replace_file(fs::path target, std::string_view bytes) {
  // Writing through a symbolic link keeps the link, as an in-place write would.
  std::error_code ec;
  if (fs::is_symlink(fs::symlink_status(target, ec))) {
    auto resolved = fs::canonical(target, ec);
    if (!ec) target = resolved;
  }
  static std::atomic<unsigned> counter{0};
  fs::path tmp;
  UniqueFd fd;
  for (int attempt = 0; attempt < 100 && !fd; ++attempt) {
    tmp = target.parent_path() / ("." + target.filename().string() + "." + std::to_string(::getpid()) + "." +
                                  std::to_string(counter++) + ".tmp");
    fd.reset(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, paths::kPrivateFileMode));
    if (!fd && errno != EEXIST) return fail(proc::os_error_text(errno));
  }
  if (!fd) return fail(proc::os_error_text(EEXIST));
  // The temporary file goes on every path but the rename into place.
  ScopeGuard remove_tmp = [&] { ::unlink(tmp.c_str()); };

  // Owner only whatever the umask, also when an earlier file was open to others.
  (void)::fchmod(fd.get(), paths::kPrivateFileMode);
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(proc::os_error_text(errno));
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd.get()) != 0) return fail(proc::os_error_text(errno));
  if (fd.close() != 0) return fail(proc::os_error_text(errno));
  if (::rename(tmp.c_str(), target.c_str()) != 0) return fail(proc::os_error_text(errno));
  remove_tmp.dismiss();
  return {};
}

constexpr std::string_view kDamagedInfix = ".damaged-";

// Whole seconds since the epoch, fixed width, so the copies sort by age.
std::string damaged_stamp() {
  auto secs =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return fmt::format("{:010}", std::max<long long>(secs, 0));
}

void prune_damaged(const fs::path& file) {
  const std::string prefix = file.filename().string() + std::string(kDamagedInfix);
  std::vector<std::string> copies;
  std::error_code ec;
  for (fs::directory_iterator it(file.parent_path(), ec), end; !ec && it != end; it.increment(ec))
    if (auto name = it->path().filename().string(); name.starts_with(prefix)) copies.push_back(std::move(name));
  if (copies.size() <= kDamagedSettingsKept) return;
  std::sort(copies.begin(), copies.end());
  for (std::size_t i = 0; i + kDamagedSettingsKept < copies.size(); ++i) fs::remove(file.parent_path() / copies[i], ec);
}

// Keeps the bytes of a settings file that is about to be replaced because
// nothing in it could be read: the user may still want what was there.
Result<void> set_damaged_aside(const fs::path& file, std::string_view bytes, const std::string& why) {
  const fs::path aside = file.parent_path() / (file.filename().string() + std::string(kDamagedInfix) + damaged_stamp());
  TRY(replace_file(aside, bytes));
  log::warn(log::kApp, "[settings] " + file.filename().string() + " could not be read (" + utf8::lossy(why) +
                           ") → moved aside to " + aside.string());
  prune_damaged(file);
  return {};
}

}  // namespace

Result<Json> read_settings(const fs::path& file) {
  if (!has_metadata(file)) return Json::object();
  auto bytes = TRY(read_file(file));
  return parse_settings(bytes);
}

Result<std::string> settings_text(const Json& settings) {
  if (nesting_depth(settings) > kMaxSettingsDepth)
    return fail("nesting deeper than " + std::to_string(kMaxSettingsDepth) + " levels");
  try {
    return settings.dump(2);
  } catch (const Json::exception& e) {
    return fail(without_exception_tag(e.what()));
  }
}

Result<void> write_settings_key(const fs::path& file, const std::string& key, Json value) {
  std::error_code ec;
  if (!paths::create_dirs(file.parent_path(), ec)) return fail(proc::os_error_text(ec.value()));

  Json settings = Json::object();
  if (has_metadata(file)) {
    auto bytes = TRY(read_file(file));
    // Broken text (not UTF-8, not JSON, too deep) and non-object values are
    // replaced: they hold no members that could be kept. Their bytes are set
    // aside first; if that fails, nothing is overwritten.
    auto current = parse_settings(bytes);
    if (current && current->is_object()) {
      settings = std::move(*current);
    } else {
      auto why = current ? std::string("not a JSON object") : current.error().message;
      TRY(set_damaged_aside(file, bytes, why));
    }
  }
  settings[key] = std::move(value);

  auto text = TRY(settings_text(settings));
  return replace_file(file, text);
}

Result<Json> get_user_config() { return read_settings(paths::settings_file()); }

Result<void> set_user_config_key(const std::string& key, Json value) {
  return write_settings_key(paths::settings_file(), key, std::move(value));
}

}  // namespace glimmora::shell
