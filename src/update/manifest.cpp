/*
 * Turns a release manifest's text into a Manifest. A depth scan runs first, then the JSON parser,
 * then the required string members are read and checked: version must parse as a semantic version
 * and pub_date must be an RFC 3339 date-time. Each platform entry is parsed on its own and stored
 * as its own Result. platform_entry later looks up one key and turns an absent or failed entry
 * into an error.
 */
#include "update/manifest.hpp"

#include "core/json_nesting.hpp"
#include "core/json.hpp"

namespace glimmora::update {

namespace {

// True only when n characters exist from `at` onward and all are ASCII digits. The bounds test
// comes first, so callers may probe past the end, and that probe then simply fails.
bool digits(std::string_view s, std::size_t at, std::size_t n) {
  if (at + n > s.size()) return false;
  for (std::size_t i = at; i < at + n; ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

// Nesting deeper than any manifest needs is refused before parsing, so hostile
// input cannot exhaust the stack of the recursive parser.
constexpr std::size_t kMaxDepth = 32;

// Both url and signature must be non-empty strings, and other members are ignored. Both are copied
// as written, with no check of their form.
Result<PlatformEntry> parse_entry(const Json& entry) {
  if (!entry.is_object()) return fail("entry is not an object");
  auto url = entry.find("url");
  if (url == entry.end() || !url->is_string() || url->get_ref<const std::string&>().empty())
    return fail("entry has no url");
  auto signature = entry.find("signature");
  if (signature == entry.end() || !signature->is_string() || signature->get_ref<const std::string&>().empty())
    return fail("entry has no signature");
  return PlatformEntry{url->get<std::string>(), signature->get<std::string>()};
}

// The message tells a missing member apart from one of the wrong type. An empty string is
// accepted.
Result<std::string> text_member(const Json& doc, const char* name) {
  auto it = doc.find(name);
  if (it == doc.end()) return fail(std::string("missing \"") + name + "\"");
  if (!it->is_string()) return fail(std::string("\"") + name + "\" is not a string");
  return it->get<std::string>();
}

}  // namespace

bool is_rfc3339(std::string_view s) {
  // YYYY-MM-DDTHH:MM:SS[.frac](Z|+HH:MM|-HH:MM)
  if (!(digits(s, 0, 4) && s.size() > 4 && s[4] == '-' && digits(s, 5, 2) && s.size() > 7 && s[7] == '-' &&
        digits(s, 8, 2) && s.size() > 10 && (s[10] == 'T' || s[10] == 't' || s[10] == ' ') && digits(s, 11, 2) &&
        s.size() > 13 && s[13] == ':' && digits(s, 14, 2) && s.size() > 16 && s[16] == ':' && digits(s, 17, 2)))
    return false;
  // Reads two digits as a number, and is only used on positions already checked by digits: for
  // "2026-01-31T12:00:00Z", two(5) gives 1 and two(8) gives 31.
  auto two = [&](std::size_t at) { return (s[at] - '0') * 10 + (s[at + 1] - '0'); };
  int month = two(5), day = two(8), hour = two(11), minute = two(14), second = two(17);
  // Ranges are checked field by field. Second may be 60, as RFC 3339 allows for a leap second.
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) return false;
  std::size_t i = 19;
  // An optional fraction needs at least one digit, so "12:00:00.Z" fails and "12:00:00.5Z" passes.
  if (i < s.size() && s[i] == '.') {
    std::size_t start = ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    if (i == start) return false;
  }
  // Z must be the last character; anything after it fails.
  if (i < s.size() && (s[i] == 'Z' || s[i] == 'z')) return i + 1 == s.size();
  // A numeric offset is exactly six characters (sign, HH, colon, MM) and must end the string, with
  // hour up to 23 and minute up to 59. The length test comes first, so s[i + 3] is in range.
  if (i < s.size() && (s[i] == '+' || s[i] == '-'))
    return i + 6 == s.size() && digits(s, i + 1, 2) && s[i + 3] == ':' && digits(s, i + 4, 2) && two(i + 1) <= 23 &&
           two(i + 4) <= 59;
  // A date-time with no zone designator, or any other character in that place, is rejected.
  return false;
}

Result<Manifest> parse_manifest(std::string_view text) {
  if (json_too_deep_at(text, kMaxDepth)) return fail("nested too deeply");
  // With false as the third argument, bad input yields a discarded value instead of throwing, and
  // the next line tests for it.
  Json doc = Json::parse(text, nullptr, false);
  if (doc.is_discarded()) return fail("not valid JSON");
  if (!doc.is_object()) return fail("not a JSON object");

  Manifest m;
  auto version = text_member(doc, "version");
  if (!version) return std::unexpected(version.error());
  auto parsed = parse_version(*version);
  if (!parsed) return fail("\"version\" is not a semantic version: " + *version);
  // The text is kept exactly as written, leading "v" included, beside its parsed form.
  m.version = std::move(*version);
  m.parsed = std::move(*parsed);

  auto notes = text_member(doc, "notes");
  if (!notes) return std::unexpected(notes.error());
  m.notes = std::move(*notes);

  auto date = text_member(doc, "pub_date");
  if (!date) return std::unexpected(date.error());
  if (!is_rfc3339(*date)) return fail("\"pub_date\" is not an RFC 3339 date: " + *date);
  m.pub_date = std::move(*date);

  auto platforms = doc.find("platforms");
  if (platforms == doc.end() || !platforms->is_object()) return fail("missing \"platforms\" object");
  // Every key is stored, including keys whose entry failed. The error is kept as the value, so
  // platform_entry can report it later.
  for (const auto& [key, entry] : platforms->items()) m.platforms.emplace(key, parse_entry(entry));
  return m;
}

// The map's transparent comparator lets a string_view be looked up without building a string. A
// stored parse failure is wrapped in a new message that names the key.
Result<PlatformEntry> platform_entry(const Manifest& manifest, std::string_view key) {
  auto it = manifest.platforms.find(key);
  if (it == manifest.platforms.end()) return fail("no entry for platform " + std::string(key));
  if (!it->second)
    return fail("entry for platform " + std::string(key) + " is unusable: " + it->second.error().message);
  return it->second;
}

}  // namespace glimmora::update
