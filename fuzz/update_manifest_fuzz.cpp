// Update manifests as any server (or a party in the middle) may serve them.
// Parsing never throws; a manifest that parses names a version that parses
// the same way on its own, and looking up any platform entry is safe.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.hpp"
#include "update/manifest.hpp"

using namespace glimmora::update;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto manifest = parse_manifest(text);
  if (!manifest) {
    FUZZ_CHECK(!manifest.error().message.empty());
    return 0;
  }
  auto version = parse_version(manifest->version);
  FUZZ_CHECK(version.has_value());
  FUZZ_CHECK(compare(*version, manifest->parsed) == std::strong_ordering::equal);
  (void)platform_entry(*manifest);
  for (const auto& [key, entry] : manifest->platforms) {
    auto found = platform_entry(*manifest, key);
    FUZZ_CHECK(found.has_value() == entry.has_value());
  }
  return 0;
}
