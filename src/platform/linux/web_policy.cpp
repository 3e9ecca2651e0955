/*
 * Keeps the web view's policy as plain string rules. scheme_of checks and lower-cases a URL's
 * scheme, and origin_of builds origin text on top of it. allowed_origins_for gathers the origins
 * that may call commands, classify_navigation decides by scheme alone, and web_languages turns
 * locale names into language tags.
 */
#include "platform/linux/web_policy.hpp"

#include <algorithm>

namespace glimmora::platform::linux_host {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
  return out;
}

bool is_scheme_char(char c, bool first) {
  bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (first) return alpha;
  return alpha || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

}  // namespace

std::vector<std::string> allowed_origins_for(const HostConfig& config) {
  // The asset origin always comes first, and a backend or development address with no origin is
  // left out rather than added as an empty entry.
  std::vector<std::string> out{std::string(kAssetOrigin)};
  auto backend = origin_of(config.backend_origin);
  if (!backend.empty()) out.push_back(backend);
  if (config.development) {
    auto dev = origin_of(config.development_url);
    if (!dev.empty()) out.push_back(dev);
  }
  return out;
}

std::string scheme_of(std::string_view url) {
  auto colon = url.find(':');
  // No colon, a colon at index 0, or any character before it other than letters, digits, '+', '-'
  // and '.' (with a letter first) yields no scheme.
  if (colon == std::string_view::npos || colon == 0) return "";
  for (std::size_t i = 0; i < colon; ++i) {
    if (!is_scheme_char(url[i], i == 0)) return "";
  }
  return lower(url.substr(0, colon));
}

std::string origin_of(std::string_view url) {
  auto scheme = scheme_of(url);
  if (scheme.empty()) return "";
  // Lower-casing keeps the scheme's length, so its size plus one skips exactly past the colon.
  auto rest = url.substr(scheme.size() + 1);
  if (!rest.starts_with("//")) return "";
  rest.remove_prefix(2);
  auto end = rest.find_first_of("/?#");
  auto authority = rest.substr(0, end);
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  if (authority.empty()) return "";
  auto host = lower(authority);
  // Default ports are not part of an origin's text.
  if (scheme == "http" && host.ends_with(":80")) host.resize(host.size() - 3);
  if (scheme == "https" && host.ends_with(":443")) host.resize(host.size() - 4);
  return scheme + "://" + host;
}

std::string refusal_text(std::string_view cmd, std::string_view origin) {
  return "command " + std::string(cmd) + " refused: origin " + std::string(origin) +
         " is not allowed to call shell commands";
}

Navigation classify_navigation(std::string_view url, bool new_window) {
  auto scheme = scheme_of(url);
  bool web = scheme == "http" || scheme == "https";
  bool contact = scheme == "mailto" || scheme == "tel";
  if (new_window) return web || contact ? Navigation::OpenExternally : Navigation::Refuse;
  if (contact) return Navigation::OpenExternally;
  if (web || scheme == "glimmora" || scheme == "glimmora-media" || scheme == "about" || scheme == "data" ||
      scheme == "blob") {
    return Navigation::Load;
  }
  return Navigation::Refuse;
}

std::vector<std::string> web_languages(const std::vector<std::string>& locale_names) {
  std::vector<std::string> out;
  for (const auto& name : locale_names) {
    // Cutting at the first '.' or '@' turns "zh_TW.UTF-8" into "zh_TW" and then "zh-TW"; a later
    // "zh_TW" is a repeat and is skipped, so first-seen order is kept.
    std::string tag = name.substr(0, name.find_first_of(".@"));
    if (tag.empty() || tag == "C" || tag == "POSIX") continue;
    for (char& c : tag)
      if (c == '_') c = '-';
    if (std::find(out.begin(), out.end(), tag) == out.end()) out.push_back(tag);
  }
  return out;
}

}  // namespace glimmora::platform::linux_host
