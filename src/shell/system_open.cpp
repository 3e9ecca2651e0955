/*
 * Checks page addresses and hands them, the source home or the backups folder to the platform's
 * system opener. An address reaches the opener only after every check passed; folders are opened
 * without checks, the backups folder being created first.
 */
#include "shell/system_open.hpp"

#include <system_error>

#include "core/paths.hpp"
#include "core/process.hpp"
#include "platform/host.hpp"
#include "shell/unicode_text.hpp"

namespace glimmora::shell {

Result<void> check_external_url(std::string_view url) {
  for (std::size_t i = 0; i < url.size();) {
    auto cp = text::next_code_point(url, i);
    if (!cp || text::is_white_space(*cp) || text::is_control(*cp)) return fail(std::string(kUrlHasBadCharsText));
  }

  // Lowercasing an ASCII copy serves only the scheme test; the address that is opened keeps its
  // original letter case.
  std::string lower(url);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  std::size_t scheme_len = 0;
  if (lower.size() > 7 && lower.starts_with("https://"))
    scheme_len = 8;
  else if (lower.starts_with("http://"))
    scheme_len = 7;
  else
    return fail(std::string(kUrlNotHttpText));

  auto rest = url.substr(scheme_len);
  auto host = rest.substr(0, rest.find_first_of("/?#"));
  if (host.empty()) return fail(std::string(kUrlNoHostText));
  return {};
}

Result<void> open_external(const std::string& url) {
  if (auto ok = check_external_url(url); !ok) return ok;
  return platform::open_with_system(url);
}

Result<void> open_glimmora_folder(const backend::BackendSupervisor& supervisor) {
  return platform::open_with_system(supervisor.home.string());
}

Result<void> open_backups_folder() {
  auto dir = paths::backups_dir();
  std::error_code ec;
  if (!paths::create_dirs(dir, ec)) return fail(proc::os_error_text(ec.value()));
  return platform::open_with_system(dir.string());
}

}  // namespace glimmora::shell
