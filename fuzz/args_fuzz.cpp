// Command arguments as pages send them: any JSON text, decoded the way
// command bodies decode it. A decoding failure must be an ArgError whose text
// names the key and the command; nothing else may escape.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "bridge/args.hpp"
#include "fuzz_check.hpp"

using glimmora::Json;
using glimmora::bridge::ArgError;
using glimmora::bridge::Args;

namespace {

template <class F>
void expect_decoded_or_arg_error(const Args& args, std::string_view key, F decode) {
  try {
    decode();
  } catch (const ArgError& e) {
    const std::string_view text = e.what();
    FUZZ_CHECK(text.starts_with("invalid args `" + std::string(key) + "` for command `" +
                                std::string(args.command()) + "`: "));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // The page bridge hands over parsed JSON; texts it cannot parse never get here.
  Json object = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (object.is_discarded()) return 0;

  const Args args(object, "fuzz_command");
  for (std::string_view key : {"src", "buckets", "key", "value", "url"}) {
    expect_decoded_or_arg_error(args, key, [&] { args.string(key); });
    expect_decoded_or_arg_error(args, key, [&] { args.u64(key); });
    expect_decoded_or_arg_error(args, key, [&] {
      auto n = args.opt_u32(key);
      FUZZ_CHECK(!n || *n <= UINT32_MAX);
    });
    expect_decoded_or_arg_error(args, key, [&] { args.any(key); });
  }
  // Every value has a description, whatever its type.
  if (object.is_object())
    for (const auto& member : object) FUZZ_CHECK(!glimmora::bridge::describe_json(member).empty());
  return 0;
}
