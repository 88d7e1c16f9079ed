#pragma once

// The room that the bodies read before their request's turn share, so that
// many large bodies cannot fill the memory: a body that does not fit waits
// until the handled ones give back theirs, the waiting ones let in in the
// order they asked. A body larger than the whole room is let in alone once the
// room is empty, so that nothing waits forever. For one thread (the
// listener's serving thread).

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <utility>

namespace veltrin {

class EarlyBodyRoom {
 public:
  // `room`: the bytes all bodies let in may hold together; `body_limit`: what
  // a body of no announced length (chunked) holds until it is in.
  EarlyBodyRoom(std::size_t room, std::size_t body_limit) : room_(room), body_limit_(body_limit) {}

  // Asks room for a body of `announced_length` bytes; `start` runs once the
  // body is let in: now if nobody waits and it fits, else when enough room is
  // given back. Returns what the body holds of the room, for give_back().
  std::size_t ask(std::optional<std::uint64_t> announced_length, std::function<void()> start);

  // A body's room comes back (what ask() returned); the waiting ones that now
  // fit are let in.
  void give_back(std::size_t held);

  std::size_t taken() const { return taken_; }
  std::size_t waiting() const { return waiting_.size(); }

 private:
  void let_in();

  const std::size_t room_;
  const std::size_t body_limit_;
  std::size_t taken_ = 0;
  // Oldest first: what each holds once let in, and its start.
  std::deque<std::pair<std::size_t, std::function<void()>>> waiting_;
};

}  // namespace veltrin
