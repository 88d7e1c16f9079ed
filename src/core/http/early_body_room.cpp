/*
 * Every body is queued first, even one that fits; let_in() then starts bodies from the front and
 * stops at the first without room.
 */
#include "core/http/early_body_room.h"

namespace veltrin {

std::size_t EarlyBodyRoom::ask(std::optional<std::uint64_t> announced_length,
                               std::function<void()> start) {
  std::size_t held = announced_length ? static_cast<std::size_t>(*announced_length) : body_limit_;
  waiting_.emplace_back(held, std::move(start));
  let_in();
  return held;
}

void EarlyBodyRoom::give_back(std::size_t held) {
  if (held == 0) return;
  taken_ -= held;
  let_in();
}

void EarlyBodyRoom::let_in() {
  while (!waiting_.empty()) {
    auto& [held, start] = waiting_.front();
    // A body larger than the whole room is let in alone.
    if (taken_ != 0 && taken_ + held > room_) return;
    taken_ += held;
    // Moved out and popped before it runs, since it may call back into the room and change the
    // queue.
    std::function<void()> next = std::move(start);
    waiting_.pop_front();
    next();
  }
}

}  // namespace veltrin
