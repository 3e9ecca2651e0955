/*
 * Keeps at most one dialog open. request queues the cut text or refuses it, show_next shows queued
 * requests until one is open, and each dialog's answer closes it and shows the next.
 */
#include "page/dialog_queue.hpp"

#include <memory>

#include "page/limits.hpp"

namespace glimmora::page {

DialogQueue::DialogQueue(Show show, std::size_t max_waiting, std::size_t max_text)
    : show_(std::move(show)), max_waiting_(max_waiting), max_text_(max_text) {}

void DialogQueue::request(platform::DialogKind kind, std::string_view text, std::function<void(bool)> answer) {
  // The cap applies only while a dialog is open. With max_waiting 2, one dialog open and two
  // waiting, the next request is answered false.
  if (open_ && waiting_.size() >= max_waiting_) {
    if (answer) answer(false);
    return;
  }
  waiting_.push_back({kind, cut_text(text, max_text_), std::move(answer)});
  if (!open_) show_next();
}

void DialogQueue::show_next() {
  if (showing_) return;
  showing_ = true;
  while (!open_ && !waiting_.empty()) {
    auto next = std::move(waiting_.front());
    waiting_.pop_front();
    open_ = true;
    // A second call of the same answer is ignored, so open_ is cleared and the next dialog shown
    // only once.
    auto answered = std::make_shared<bool>(false);
    show_(next.kind, next.text, [this, answered, answer = std::move(next.answer)](bool choice) {
      if (*answered) return;
      *answered = true;
      open_ = false;
      if (answer) answer(choice);
      show_next();
    });
  }
  showing_ = false;
}

}  // namespace glimmora::page
