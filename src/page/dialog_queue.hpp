#pragma once
// Native dialogs for pages, one at a time: while one is open a few more may
// wait; any request beyond that is answered "cancelled" (false) at once, so
// no page can pile windows onto the screen or memory. Texts are cut to a
// bounded size. Main thread only.
#include <cstddef>
#include <deque>
#include <functional>
#include <string>

#include "platform/host.hpp"

namespace glimmora::page {

class DialogQueue {
 public:
  // Shows one dialog and calls its argument with the choice, once.
  using Show = std::function<void(platform::DialogKind, const std::string&, std::function<void(bool)>)>;

  DialogQueue(Show show, std::size_t max_waiting, std::size_t max_text);

  // `answer` (may be empty) gets the user's choice when the dialog closes,
  // or false at once when too many are waiting.
  void request(platform::DialogKind kind, std::string_view text, std::function<void(bool)> answer);

  bool open() const { return open_; }
  std::size_t waiting() const { return waiting_.size(); }

 private:
  struct Request {
    platform::DialogKind kind;
    std::string text;
    std::function<void(bool)> answer;
  };
  void show_next();

  Show show_;
  std::size_t max_waiting_;
  std::size_t max_text_;
  std::deque<Request> waiting_;
  bool open_ = false;
  bool showing_ = false;  // inside show_next: an answer given at once must not recurse
};

}  // namespace glimmora::page
