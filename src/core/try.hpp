#pragma once
// One-token propagation through Result: TRY(expr) evaluates a Result, returns
// its error from the enclosing function when it failed, and otherwise yields
// its value (nothing for Result<void>):
//   auto text = TRY(read_file(path));
//   TRY(write_file(path, text));
// The enclosing function returns a Result of any value type. Built on the
// statement-expression extension that GCC and clang both provide.
#include <expected>
#include <type_traits>
#include <utility>

#include "core/error.hpp"

namespace glimmora::detail {

// The value of a successful Result: moved out of a temporary, copied from a
// named one.
template <class R>
typename std::remove_cvref_t<R>::value_type try_take(R&& r) {
  if constexpr (!std::is_void_v<typename std::remove_cvref_t<R>::value_type>) return *std::forward<R>(r);
}

}  // namespace glimmora::detail

#define TRY(...)                                                                  \
  __extension__({                                                                 \
    auto&& glimmora_try_ = (__VA_ARGS__);                                         \
    using glimmora_try_type_ = decltype(glimmora_try_);                           \
    if (!glimmora_try_)                                                           \
      return ::std::unexpected(::std::forward<glimmora_try_type_>(glimmora_try_).error()); \
    ::glimmora::detail::try_take(::std::forward<glimmora_try_type_>(glimmora_try_)); \
  })
