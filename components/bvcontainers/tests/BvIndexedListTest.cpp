/*
 * Exercises an insertion-ordered list with one built-in cursor, both directly and through the
 * StringValueContainer interface that the StringValue version adds. readAll drives the cursor
 * through virtual calls, as a reader of settings would. Because the cursor lives in the list, a
 * walk through the interface also moves it for whoever holds the list itself.
 */
#include "components/bvcontainers/BvIndexedList.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace varnel {
namespace {

// The container is not const because walking moves its cursor. current() is read only after a move
// answered true, so the item is never null here.
std::vector<std::pair<std::string, std::string>> readAll(StringValueContainer& container) {
  std::vector<std::pair<std::string, std::string>> seen;
  for (bool more = container.moveFirst(); more; more = container.moveNext()) {
    const auto item = container.current();
    seen.emplace_back(item->name(), item->value());
  }
  return seen;
}

TEST(BvIndexedList, KeepsInsertionOrderAndAnswersTrueOnAdd) {
  BvIndexedList<StringValue> list;
  list.clear();
  EXPECT_EQ(list.count(), 0);
  EXPECT_TRUE(list.add(std::make_shared<StringValue>("b", "2")));
  EXPECT_TRUE(list.add(std::make_shared<StringValue>("a", "1")));
  // A refused null takes no place: the count stays 2 and index 2 still throws.
  EXPECT_FALSE(list.add(nullptr));
  EXPECT_EQ(list.count(), 2);
  EXPECT_EQ(list.item(0)->name(), "b");
  EXPECT_EQ(list.item(1)->name(), "a");
  EXPECT_THROW(list.item(2), std::out_of_range);
  EXPECT_THROW(list.item(-1), std::out_of_range);
}

TEST(BvIndexedList, IteratesThroughTheStringValueContainerInterface) {
  BvIndexedList<StringValue> list;
  list.add(std::make_shared<StringValue>("threshold", "12"));
  // An item with empty texts is still an item, and the walk must not take it for the end.
  list.add(std::make_shared<StringValue>("", ""));
  list.add(std::make_shared<StringValue>("Mode", "x y"));
  StringValueContainer& container = list;
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(readAll(container), (Pairs{{"threshold", "12"}, {"", ""}, {"Mode", "x y"}}));
  // The cursor rests just past the last item, where another moveNext stays put and answers false.
  EXPECT_EQ(container.current(), nullptr);
  EXPECT_FALSE(container.moveNext());
  // A second pass starts over.
  EXPECT_EQ(readAll(container).size(), 3u);

  list.clear();
  EXPECT_TRUE(readAll(container).empty());
  EXPECT_EQ(container.current(), nullptr);
}

TEST(BvIndexedList, ItemsAreSharedWithTheList) {
  BvIndexedList<StringValue> list;
  auto item = std::make_shared<StringValue>();
  list.add(item);
  list.item(0)->init("name", "value");
  EXPECT_EQ(item->value(), "value");
}

TEST(BvIndexedList, HoldsOtherTypesWithoutTheInterface) {
  BvIndexedList<int> numbers;
  // Checked at compile time: only the StringValue specialization of these two carries the
  // interface.
  static_assert(!std::is_base_of_v<StringValueContainer, BvIndexedList<int>>);
  static_assert(std::is_base_of_v<StringValueContainer, BvIndexedList<StringValue>>);
  numbers.add(std::make_shared<int>(4));
  numbers.add(std::make_shared<int>(5));
  int sum = 0;
  for (bool more = numbers.moveFirst(); more; more = numbers.moveNext()) sum += *numbers.current();
  EXPECT_EQ(sum, 9);
}

}  // namespace
}  // namespace varnel
