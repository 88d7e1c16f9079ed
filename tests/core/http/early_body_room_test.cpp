/*
 * Checks how a fixed amount of room is shared among request bodies. A body asks with its length
 * and a callback, which runs at once if the body fits and otherwise during a later give_back. The
 * amount that ask returns has to be handed back for those waiting to move up, strictly in the
 * order they asked.
 */
#include "core/http/early_body_room.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace veltrin {
namespace {

// Asks room for a body named `name`, which is noted in `started` once let in.
std::size_t ask(EarlyBodyRoom& room, std::optional<std::uint64_t> length, std::string name,
                std::vector<std::string>& started) {
  // The name is copied because the callback may run long after this call returns; the list is held
  // by reference and must outlive the wait.
  return room.ask(length, [&started, name] { started.push_back(name); });
}

using Names = std::vector<std::string>;

TEST(EarlyBodyRoomTest, LetsInWhatFitsWithinTheRoom) {
  // The first number is the room shared by all, the second the amount a body of unknown length
  // holds.
  EarlyBodyRoom room(100, 1000);
  Names started;
  EXPECT_EQ(ask(room, 60, "a", started), 60u);
  EXPECT_EQ(ask(room, 40, "b", started), 40u);
  EXPECT_EQ(started, (Names{"a", "b"}));
  EXPECT_EQ(room.taken(), 100u);
  EXPECT_EQ(room.waiting(), 0u);
}

TEST(EarlyBodyRoomTest, ABodyThatDoesNotFitWaitsUntilEnoughRoomComesBack) {
  EarlyBodyRoom room(100, 1000);
  Names started;
  std::size_t a = ask(room, 60, "a", started);
  ask(room, 50, "b", started);
  EXPECT_EQ(started, (Names{"a"}));
  EXPECT_EQ(room.waiting(), 1u);
  room.give_back(a);
  EXPECT_EQ(started, (Names{"a", "b"}));
  EXPECT_EQ(room.taken(), 50u);
}

TEST(EarlyBodyRoomTest, RoomGivenBackLetsTheWaitingInInTheOrderTheyAsked) {
  EarlyBodyRoom room(100, 1000);
  Names started;
  std::size_t a = ask(room, 100, "a", started);
  ask(room, 70, "b", started);
  // Would fit after b's turn, yet asked after b: it waits behind it.
  ask(room, 10, "c", started);
  ask(room, 30, "d", started);
  EXPECT_EQ(started, (Names{"a"}));
  room.give_back(a);
  // Giving back 100 lets in b with 70 and c with 10, which leaves 20 for a body of 30.
  EXPECT_EQ(started, (Names{"a", "b", "c"})) << "d does not fit beside b and c";
  EXPECT_EQ(room.waiting(), 1u);
}

TEST(EarlyBodyRoomTest, ABodyLargerThanTheWholeRoomIsLetInAloneOnceTheRoomIsEmpty) {
  EarlyBodyRoom room(100, 1000);
  Names started;
  std::size_t a = ask(room, 10, "a", started);
  // The amount is returned even though the body is still waiting, so it can be given back later.
  std::size_t large = ask(room, 500, "large", started);
  ask(room, 10, "b", started);
  EXPECT_EQ(started, (Names{"a"})) << "the large one waits for the room to empty";
  room.give_back(a);
  EXPECT_EQ(started, (Names{"a", "large"})) << "alone: the next one waits for it";
  // The room taken may exceed its size of 100 in this one case.
  EXPECT_EQ(room.taken(), 500u);
  room.give_back(large);
  EXPECT_EQ(started, (Names{"a", "large", "b"}));
  EXPECT_EQ(room.taken(), 10u);
}

TEST(EarlyBodyRoomTest, AChunkedBodyHoldsTheBodyLimit) {
  EarlyBodyRoom room(100, 80);
  Names started;
  EXPECT_EQ(ask(room, std::nullopt, "chunked", started), 80u);
  EXPECT_EQ(room.taken(), 80u);
  std::size_t held = ask(room, 30, "a", started);
  EXPECT_EQ(started, (Names{"chunked"}));
  // Returns the 80 that the chunked body held, so the 30 now fit.
  room.give_back(80);
  EXPECT_EQ(started, (Names{"chunked", "a"}));
  room.give_back(held);
  EXPECT_EQ(room.taken(), 0u);
}

}  // namespace
}  // namespace veltrin
