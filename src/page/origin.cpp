#include "page/origin.hpp"

#include <algorithm>

namespace glimmora::page {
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

std::string scheme_of(std::string_view url) {
  auto colon = url.find(':');
  // Without a colon, or with one at the start, there is no scheme; after that the first character
  // must be a letter and the rest letters, digits, "+", "-" or ".".
  if (colon == std::string_view::npos || colon == 0) return "";
  for (std::size_t i = 0; i < colon; ++i) {
    if (!is_scheme_char(url[i], i == 0)) return "";
  }
  return lower(url.substr(0, colon));
}

std::string origin_of(std::string_view url) {
  auto scheme = scheme_of(url);
  if (scheme.empty()) return "";
  auto rest = url.substr(scheme.size() + 1);
  if (!rest.starts_with("//")) return "";
  rest.remove_prefix(2);
  auto end = rest.find_first_of("/?#");
  auto authority = rest.substr(0, end);
  // Any user info up to the last "@" is dropped.
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  if (authority.empty()) return "";
  auto host = lower(authority);
  // Default ports are not part of an origin's text.
  if (scheme == "http" && host.ends_with(":80")) host.resize(host.size() - 3);
  if (scheme == "https" && host.ends_with(":443")) host.resize(host.size() - 4);
  return scheme + "://" + host;
}

}  // namespace glimmora::page
