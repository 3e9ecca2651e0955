// The settings file as another program (or a damaged disk) may leave it: any
// bytes. Reading never throws; whatever was read can be written back; and a
// write always leaves a file that reads back as an object holding the new
// member (and, when the file held an object, every other member unchanged).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "fuzz_dir.hpp"
#include "shell/user_config.hpp"

using glimmora::Json;
using namespace glimmora::shell;

namespace {

std::size_t depth(const Json& v) {
  std::size_t deepest = 0;
  if (v.is_structured())
    for (const auto& child : v) deepest = std::max(deepest, depth(child));
  return v.is_structured() ? deepest + 1 : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::filesystem::path file = fuzz_scratch_dir() / "config.json";
  std::ofstream(file, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(size));

  auto before = read_settings(file);
  Json value = "plain";
  if (before) {
    // What was read is printable again.
    auto text = settings_text(*before);
    FUZZ_CHECK(text.has_value());
    auto again = Json::parse(*text, nullptr, false);
    FUZZ_CHECK(!again.is_discarded() && again == *before);
    value = *before;
  }

  auto written = write_settings_key(file, "fuzz", value);
  if (!written) {
    // Only a value too deep to sit under the new member may be refused.
    FUZZ_CHECK(depth(value) + 1 > kMaxSettingsDepth);
    return 0;
  }
  auto after = read_settings(file);
  FUZZ_CHECK(after.has_value() && after->is_object());
  FUZZ_CHECK(after->contains("fuzz") && (*after)["fuzz"] == value);
  if (before && before->is_object())
    for (const auto& [key, member] : before->items())
      if (key != "fuzz") FUZZ_CHECK(after->contains(key) && (*after)[key] == member);
  return 0;
}
