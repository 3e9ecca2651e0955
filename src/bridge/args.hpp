#pragma once
// Decoding of command arguments from the page's JSON object, with the error
// texts pages see: "invalid args `key` for command `cmd`: <decoding error>".
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace glimmora::bridge {

// Thrown while decoding; the dispatcher turns it into the page's rejection.
struct ArgError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Short description of a JSON value as decoding errors name it:
// "integer `5`", "string \"x\"", "floating point `1.5`", "null", "map", ...
std::string describe_json(const Json& v);

// Decoders for the argument types used by commands. Each throws
// std::invalid_argument with the bare decoding error.
std::string decode_string(const Json& v);
std::uint64_t decode_u64(const Json& v);
std::uint32_t decode_u32(const Json& v);

class Args {
 public:
  Args(const Json& object, std::string_view command) : object_(object), command_(command) {}

  std::string_view command() const { return command_; }
  const Json& raw() const { return object_; }

  // Required member; decode is a function Json -> T throwing invalid_argument.
  template <class F>
  auto required(std::string_view key, F decode) const -> decltype(decode(std::declval<const Json&>())) {
    const Json* v = find(key);
    if (!v) throw ArgError(error_text(key, "command " + std::string(command_) + " missing required key " + std::string(key)));
    return run(key, *v, decode);
  }

  // Optional member: absent or null gives nullopt.
  template <class F>
  auto optional(std::string_view key, F decode) const
      -> std::optional<decltype(decode(std::declval<const Json&>()))> {
    const Json* v = find(key);
    if (!v || v->is_null()) return std::nullopt;
    return run(key, *v, decode);
  }

  std::string string(std::string_view key) const { return required(key, decode_string); }
  std::uint64_t u64(std::string_view key) const { return required(key, decode_u64); }
  std::optional<std::uint32_t> opt_u32(std::string_view key) const { return optional(key, decode_u32); }
  Json any(std::string_view key) const {
    return required(key, [](const Json& v) { return v; });
  }

  std::string error_text(std::string_view key, std::string_view detail) const {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command_) + "`: " + std::string(detail);
  }

 private:
  const Json* find(std::string_view key) const {
    if (!object_.is_object()) return nullptr;
    auto it = object_.find(std::string(key));
    return it == object_.end() ? nullptr : &*it;
  }
  template <class F>
  auto run(std::string_view key, const Json& v, F& decode) const {
    try {
      return decode(v);
    } catch (const std::invalid_argument& e) {
      throw ArgError(error_text(key, e.what()));
    }
  }

  const Json& object_;
  std::string_view command_;
};

}  // namespace glimmora::bridge
