#pragma once
// The release manifest served at each update endpoint:
//   { "version", "notes", "pub_date", "platforms": { "<os>-<arch>": { "url", "signature" } } }
// Each platform entry is checked on its own, so a broken entry for another
// target never spoils this one.
#include <map>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "update/semver.hpp"

namespace glimmora::update {

// This build's entry in "platforms": operating system and architecture joined
// by a hyphen.
#if defined(__APPLE__) && defined(__aarch64__)
inline constexpr std::string_view kPlatformKey = "darwin-aarch64";
#elif defined(__aarch64__)
inline constexpr std::string_view kPlatformKey = "linux-aarch64";
#else
inline constexpr std::string_view kPlatformKey = "linux-x86_64";
#endif

struct PlatformEntry {
  std::string url;
  std::string signature;  // the signature's content (minisign text or its base64)
};

struct Manifest {
  std::string version;  // as written
  Version parsed;
  std::string notes;
  std::string pub_date;
  std::map<std::string, Result<PlatformEntry>, std::less<>> platforms;
};

// Pure: text in, manifest or the reason it is not one.
Result<Manifest> parse_manifest(std::string_view text);

// The entry for `key`, or why there is no usable one.
Result<PlatformEntry> platform_entry(const Manifest& manifest, std::string_view key = kPlatformKey);

// RFC 3339 date-time ("2026-01-31T12:00:00Z", fraction and offset allowed).
bool is_rfc3339(std::string_view text);

}  // namespace glimmora::update
