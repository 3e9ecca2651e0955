// Version texts from manifests. Parsing never throws, and the order it gives
// is a total order: reflexive, antisymmetric, blind to build metadata.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.hpp"
#include "update/semver.hpp"

using namespace glimmora::update;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::size_t cut = text.find('\n');
  const std::string_view first = text.substr(0, cut);
  const std::string_view second = cut == std::string_view::npos ? std::string_view() : text.substr(cut + 1);
  auto a = parse_version(first);
  auto b = parse_version(second);
  if (a) {
    FUZZ_CHECK(compare(*a, *a) == std::strong_ordering::equal);
    auto without_build = *a;
    without_build.build.clear();
    FUZZ_CHECK(compare(*a, without_build) == std::strong_ordering::equal);
  }
  if (a && b) {
    const auto ab = compare(*a, *b);
    const auto ba = compare(*b, *a);
    FUZZ_CHECK((ab == std::strong_ordering::less) == (ba == std::strong_ordering::greater));
    FUZZ_CHECK((ab == std::strong_ordering::equal) == (ba == std::strong_ordering::equal));
  }
  return 0;
}
