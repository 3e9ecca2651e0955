#pragma once
// Semantic versions (2.0.0 precedence): a release outranks its pre-releases,
// build metadata never decides an order.
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace glimmora::update {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;  // dot-separated identifiers after "-"
  std::string build;             // after "+", ignored when comparing

  bool is_prerelease() const { return !pre.empty(); }
};

// Strict "MAJOR.MINOR.PATCH[-pre][+build]"; a leading "v" is tolerated because
// release tags often carry one. Pure, so fuzzers can drive it.
std::optional<Version> parse_version(std::string_view text);

std::strong_ordering compare(const Version& a, const Version& b);

inline bool is_newer(const Version& offered, const Version& current) {
  return compare(offered, current) == std::strong_ordering::greater;
}

}  // namespace glimmora::update
