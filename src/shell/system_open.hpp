#pragma once
// Handing folders and web addresses to the system opener ("xdg-open" here):
// found on PATH, one argument, the shell's environment and streams, not
// waited for (finished openers are reaped), exit status not looked at.
#include <string>
#include <string_view>

#include "backend/supervisor.hpp"
#include "core/error.hpp"

namespace glimmora::shell {

inline constexpr std::string_view kUrlHasBadCharsText = "url must not contain whitespace or control characters";
inline constexpr std::string_view kUrlNotHttpText = "only http(s) urls can be opened";
inline constexpr std::string_view kUrlNoHostText = "url has no host";

// The checks an address passes before it is opened, in order: no white space
// or control character anywhere (bytes that are not UTF-8 count as such),
// an http:// or https:// scheme in any letter case, a non-empty host.
Result<void> check_external_url(std::string_view url);

// Checks, then opens the address exactly as received.
Result<void> open_external(const std::string& url);

// Opens the source home.
Result<void> open_glimmora_folder(const backend::BackendSupervisor& supervisor);

// Creates the backups folder when missing, then opens it.
Result<void> open_backups_folder();

}  // namespace glimmora::shell
