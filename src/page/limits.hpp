#pragma once
// Bounds on what a page can hand the shell. Each is far beyond what the
// launcher or the backend's pages ever send, and small enough that nothing
// a page sends can crash the web process or hold the main thread.
#include <cstddef>
#include <string>
#include <string_view>

namespace glimmora::page {

struct Limits {
  // JSON text of one call's arguments (counted in UTF-16 units by the
  // isolated world, in bytes here).
  std::size_t max_args_text = std::size_t{16} * 1024 * 1024;
  // Nesting of arrays and objects in the arguments.
  int max_depth = 128;
  // Text of a native dialog, in bytes; longer texts are cut with an ellipsis.
  std::size_t max_dialog_text = 4096;
  // Dialogs waiting behind the open one; further requests are answered
  // "cancelled" at once.
  std::size_t max_waiting_dialogs = 3;
  // Page input echoed in the bridge's own texts (a command name, an origin).
  std::size_t max_echo = 4096;
  // A command's error text, which may echo page input ("source not found:
  // <src>"); real texts are far shorter.
  std::size_t max_error_text = 8192;
};

// The reply when a call's arguments exceed the limits.
std::string too_large_text(std::string_view cmd, const Limits& limits);
std::string too_deep_text(std::string_view cmd, const Limits& limits);

// `text` cut to at most `max_bytes` bytes on a UTF-8 boundary, with "…" as
// the last of them when anything was cut.
std::string cut_text(std::string_view text, std::size_t max_bytes);

// Whether the JSON text nests arrays and objects no deeper than `max_depth`
// (strings are skipped; the text is not otherwise checked).
bool within_depth(std::string_view json_text, int max_depth);

}  // namespace glimmora::page
