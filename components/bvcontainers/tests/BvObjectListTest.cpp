/*
 * Checks a list whose cursor must stay meaningful while items are added and removed around it.
 * listOf fills a list in the given order and walk reads it back from the first item to the last.
 * The removal tests then mix both ways of taking items out and look at current() after each step.
 */
#include "components/bvcontainers/BvObjectList.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace varnel {
namespace {

using List = BvObjectList<std::string>;

List listOf(std::initializer_list<const char*> names) {
  List list;
  for (const char* n : names) list.add(std::make_shared<std::string>(n));
  return list;
}

// The walk ends with the cursor on no item, so a caller that needs a position must call moveFirst
// again.
std::vector<std::string> walk(List& list) {
  std::vector<std::string> seen;
  for (bool more = list.moveFirst(); more; more = list.moveNext()) seen.push_back(*list.current());
  return seen;
}

TEST(BvObjectList, EmptyListHasNoCursor) {
  List list;
  EXPECT_TRUE(list.isEmpty());
  EXPECT_EQ(list.count(), 0);
  EXPECT_FALSE(list.moveFirst());
  EXPECT_EQ(list.current(), nullptr);
  EXPECT_FALSE(list.moveNext());
  EXPECT_EQ(list.removeFirst(), nullptr);
  EXPECT_EQ(list.removeCurrent(), nullptr);
}

TEST(BvObjectList, WalksInOrderOfAdding) {
  List list = listOf({"a", "b", "c"});
  EXPECT_EQ(list.count(), 3);
  EXPECT_EQ(walk(list), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(list.current(), nullptr);  // past the end
  EXPECT_FALSE(list.moveNext());
}

TEST(BvObjectList, SameItemMayBeAddedTwice) {
  List list;
  auto item = std::make_shared<std::string>("x");
  list.add(item);
  list.add(item);
  // Both places hold the same object; the list does not filter duplicates.
  EXPECT_EQ(walk(list), (std::vector<std::string>{"x", "x"}));
}

TEST(BvObjectList, RemoveFirstTakesTheOldest) {
  List list = listOf({"a", "b"});
  EXPECT_EQ(*list.removeFirst(), "a");
  EXPECT_EQ(*list.removeFirst(), "b");
  EXPECT_TRUE(list.isEmpty());
}

TEST(BvObjectList, DrainingThroughTheCursorAsTheSaverDoes) {
  List list = listOf({"a", "b", "c"});
  std::vector<std::string> saved;
  while (!list.isEmpty()) {
    // After removeCurrent the cursor is already at the new front, or on none once the list is
    // empty, so this call restarts at index 0 each time.
    ASSERT_TRUE(list.moveFirst());
    saved.push_back(*list.current());
    list.removeCurrent();
  }
  EXPECT_EQ(saved, (std::vector<std::string>{"a", "b", "c"}));
}

TEST(BvObjectList, CursorFollowsRemovals) {
  List list = listOf({"a", "b", "c", "d"});
  list.moveFirst();
  list.moveNext();  // on b
  EXPECT_EQ(*list.removeCurrent(), "b");
  EXPECT_EQ(*list.current(), "c");  // the item that followed
  // Taking the front item shifts the rest down, so the cursor index drops from 1 to 0 to stay on
  // c.
  EXPECT_EQ(*list.removeFirst(), "a");
  EXPECT_EQ(*list.current(), "c");  // still on its item
  list.moveNext();
  EXPECT_EQ(*list.removeCurrent(), "d");
  EXPECT_EQ(list.current(), nullptr);  // removed the last one
  list.moveFirst();
  EXPECT_EQ(*list.removeFirst(), "c");  // the cursor's own item
  EXPECT_EQ(list.current(), nullptr);
  EXPECT_TRUE(list.isEmpty());
}

TEST(BvObjectList, ClearReleasesTheItems) {
  List list;
  auto item = std::make_shared<std::string>("held");
  std::weak_ptr<std::string> watch = item;
  // Moving the pointer leaves the list as the only owner, so the weak pointer expires exactly when
  // the list lets go.
  list.add(std::move(item));
  list.moveFirst();
  list.clear();
  EXPECT_TRUE(watch.expired());
  EXPECT_EQ(list.current(), nullptr);
  EXPECT_FALSE(list.moveNext());
}

TEST(BvObjectList, ItemsAddedDuringAWalkAreVisited) {
  List list = listOf({"a"});
  std::vector<std::string> seen;
  for (bool more = list.moveFirst(); more; more = list.moveNext()) {
    seen.push_back(*list.current());
    // The append must come before moveNext, which compares the cursor with the size at that
    // moment. Once the cursor has run off the end, a later append does not bring it back.
    if (seen.size() == 1) list.add(std::make_shared<std::string>("b"));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(*list.item(1), "b");
  EXPECT_EQ(list.item(2), nullptr);
  EXPECT_EQ(list.item(-1), nullptr);
}

}  // namespace
}  // namespace varnel
