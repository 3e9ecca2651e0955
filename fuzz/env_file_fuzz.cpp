// The cloud companion's .env.local as found on disk: any bytes. Every entry
// must be usable as an environment variable.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "backend/env_file.hpp"
#include "fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const auto& [key, value] : glimmora::backend::parse_env_file(text)) {
    FUZZ_CHECK(!key.empty());
    FUZZ_CHECK(key.find('\0') == std::string::npos && value.find('\0') == std::string::npos);
    FUZZ_CHECK(key.find('=') == std::string::npos);
    FUZZ_CHECK(key.find('\n') == std::string::npos && value.find('\n') == std::string::npos);
    FUZZ_CHECK(text.find(key) != std::string_view::npos && text.find(value) != std::string_view::npos);
  }
  return 0;
}
