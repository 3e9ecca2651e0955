#pragma once
// How a registered body's parameters are filled from the page's arguments:
// each parameter is named by a key and decoded by its type, in key order, so
// the first bad argument is the one the page hears about. The result maps to
// the reply: Result<void> answers null, Result<T> and plain values answer
// their JSON, an error answers its outer message.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "bridge/args.hpp"
#include "core/error.hpp"
#include "core/json.hpp"

namespace glimmora::bridge {

// Success value, or the error text the page's promise is rejected with.
using Reply = std::expected<OrderedJson, std::string>;
using Done = std::function<void(Reply)>;

// The decoder of an argument type: `static T decode(const Json&)`, throwing
// std::invalid_argument with the bare decoding error. A subsystem with an
// argument type of its own specialises this beside its commands.
template <class T>
struct ArgDecoder;

template <>
struct ArgDecoder<std::string> {
  static std::string decode(const Json& v) { return decode_string(v); }
};
template <>
struct ArgDecoder<std::uint64_t> {
  static std::uint64_t decode(const Json& v) { return decode_u64(v); }
};
template <>
struct ArgDecoder<std::uint32_t> {
  static std::uint32_t decode(const Json& v) { return decode_u32(v); }
};
template <>
struct ArgDecoder<Json> {  // any value, null included
  static Json decode(const Json& v) { return v; }
};

namespace detail {

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class T>
struct is_result : std::false_type {};
template <class T>
struct is_result<Result<T>> : std::true_type {};

// std::optional<T>: absent or null gives nullopt; anything else is required.
template <class T>
T decode_arg(const Args& args, std::string_view key) {
  if constexpr (is_optional<T>::value) {
    return args.optional(key, &ArgDecoder<typename T::value_type>::decode);
  } else {
    return args.required(key, &ArgDecoder<T>::decode);
  }
}

// Parameter types of a callable (lambda, function or function pointer).
template <class F>
struct signature : signature<decltype(&F::operator())> {};
template <class R, class... A>
struct signature<R (*)(A...)> {
  using result = R;
  using params = std::tuple<std::remove_cvref_t<A>...>;
};
template <class R, class... A>
struct signature<R(A...)> : signature<R (*)(A...)> {};
template <class R, class C, class... A>
struct signature<R (C::*)(A...) const> : signature<R (*)(A...)> {};
template <class R, class C, class... A>
struct signature<R (C::*)(A...)> : signature<R (*)(A...)> {};

template <class Params, std::size_t N, class F, std::size_t... I, class... Extra>
decltype(auto) call_decoded(const Args& args, const std::array<std::string_view, N>& keys, const F& body,
                            std::index_sequence<I...>, Extra&&... extra) {
  // Braced initialisation decodes left to right, in key order.
  std::tuple<std::tuple_element_t<I, Params>...> values{decode_arg<std::tuple_element_t<I, Params>>(args, keys[I])...};
  return std::apply([&](auto&&... v) -> decltype(auto) { return body(std::move(v)..., std::forward<Extra>(extra)...); },
                    std::move(values));
}

template <class R>
Reply to_reply(R&& r) {
  using T = std::remove_cvref_t<R>;
  if constexpr (is_result<T>::value) {
    if (!r) return std::unexpected(r.error().message);
    if constexpr (std::is_void_v<typename T::value_type>) {
      return OrderedJson(nullptr);
    } else {
      return OrderedJson(*std::forward<R>(r));
    }
  } else {
    static_assert(!std::is_same_v<T, Reply>, "bodies answer with Result<T> (or a plain value), not Reply");
    return OrderedJson(std::forward<R>(r));
  }
}

}  // namespace detail

// A body that computes its reply: parameters are the declared arguments. A
// body without keys whose one parameter is `const Args&` sees the whole
// argument object undecoded (test fixtures that record what pages send).
template <std::size_t N, class F>
std::function<Reply(const Args&)> bind_immediate(std::array<std::string_view, N> keys, F body) {
  using Params = typename detail::signature<F>::params;
  static_assert(!std::is_void_v<typename detail::signature<F>::result>, "a body returns its result");
  if constexpr (N == 0 && std::is_same_v<Params, std::tuple<Args>>) {
    return [body = std::move(body)](const Args& args) -> Reply { return detail::to_reply(body(args)); };
  } else {
    static_assert(std::tuple_size_v<Params> == N, "one key per body parameter");
    return [keys, body = std::move(body)](const Args& args) -> Reply {
    return detail::to_reply(detail::call_decoded<Params>(args, keys, body, std::make_index_sequence<N>{}));
  };
  }
}

// A body that answers later: parameters are the declared arguments, then the
// Done to call once from any thread.
template <std::size_t N, class F>
std::function<void(const Args&, Done)> bind_deferred(std::array<std::string_view, N> keys, F body) {
  using All = typename detail::signature<F>::params;
  static_assert(std::tuple_size_v<All> == N + 1, "one key per body parameter, then the Done");
  static_assert(std::is_same_v<std::tuple_element_t<N, All>, Done>, "a deferred body takes its Done last");
  return [keys, body = std::move(body)](const Args& args, Done done) {
    detail::call_decoded<All>(args, keys, body, std::make_index_sequence<N>{}, std::move(done));
  };
}

// A body whose first parameter is shared state (the shell context) bound at
// registration; the remaining parameters stay the declared arguments.
template <class T, class R, class... A>
auto bind_first(T& first, R (*body)(T&, A...)) {
  return [&first, body](A... a) -> R { return body(first, std::forward<A>(a)...); };
}

}  // namespace glimmora::bridge
