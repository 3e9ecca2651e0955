#pragma once
// Errors are texts with an optional cause chain: the outer message is what a
// page sees, the causes are kept for logs ("spawn npm backend failed" over
// "spawn npm start: No such file or directory").
#include <expected>
#include <memory>
#include <string>
#include <utility>

namespace glimmora {

struct Error {
  std::string message;
  std::shared_ptr<const Error> cause;

  Error() = default;
  explicit Error(std::string msg) : message(std::move(msg)) {}
  Error(std::string msg, Error inner)
      : message(std::move(msg)), cause(std::make_shared<const Error>(std::move(inner))) {}

  // "outer: inner: innermost", for log lines.
  std::string chain() const {
    std::string out = message;
    for (auto c = cause; c; c = c->cause) out += ": " + c->message;
    return out;
  }
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string msg) { return std::unexpected(Error(std::move(msg))); }
inline std::unexpected<Error> fail(std::string msg, Error cause) {
  return std::unexpected(Error(std::move(msg), std::move(cause)));
}

}  // namespace glimmora
