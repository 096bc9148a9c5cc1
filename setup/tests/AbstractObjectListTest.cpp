/*
 * Checks a 1-based list of shared objects both by its contents and by its storage, that is its
 * head offset and slot count. The first test runs tables of adds and removes and compares all
 * three after each step, so a change in when elements are moved fails even if the contents stay
 * right. The second covers lookup by identity, positions outside the list and the release of
 * references by Reset.
 */
#include "setup/AbstractObjectList.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace varnel::corpsetup {
namespace {

using List = AbstractObjectList<std::string>;
using Object = List::Object;

// The expected lists hold these same pointers, and shared_ptr compares by address, so a copy with
// equal text would not match.
struct Objects {
  Object a = std::make_shared<std::string>("A");
  Object b = std::make_shared<std::string>("B");
  Object c = std::make_shared<std::string>("C");
  Object d = std::make_shared<std::string>("D");
};

// Reads through GetObject from 1 to the count, so a wrong head offset shows up as wrong contents.
std::vector<Object> contents(const List& list) {
  std::vector<Object> out;
  for (int32_t i = 1; i <= list.GetObjectCount(); ++i) out.push_back(list.GetObject(i));
  return out;
}

// Removing the head only raises the offset: after A, B and C, removing position 1 leaves four
// slots and offset 1. The next add moves the rest back to the front first, so offset 2 with C left
// becomes offset 0 with C and D, still in four slots.
TEST(AbstractObjectListTest, Operations) {
  Objects o;
  // Each step: an add (object) or a remove (index); then the expected list,
  // head offset and storage slots (slot 0 included).
  struct Step {
    Object add;
    int32_t remove;
    std::vector<Object> expected;
    int32_t headOffset;
    std::size_t slots;
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"remove the head moves nothing",
       {{o.a, 0, {o.a}, 0, 2},
        {o.b, 0, {o.a, o.b}, 0, 3},
        {o.c, 0, {o.a, o.b, o.c}, 0, 4},
        {nullptr, 1, {o.b, o.c}, 1, 4}}},
      {"an addition after head removals compacts first",
       {{o.a, 0, {o.a}, 0, 2},
        {o.b, 0, {o.a, o.b}, 0, 3},
        {o.c, 0, {o.a, o.b, o.c}, 0, 4},
        {nullptr, 1, {o.b, o.c}, 1, 4},
        {nullptr, 1, {o.c}, 2, 4},
        {o.d, 0, {o.c, o.d}, 0, 4}}},
      {"remove the last only lowers the count",
       {{o.a, 0, {o.a}, 0, 2},
        {o.b, 0, {o.a, o.b}, 0, 3},
        {o.c, 0, {o.a, o.b, o.c}, 0, 4},
        {nullptr, 3, {o.a, o.b}, 0, 4}}},
      {"remove in the middle moves the rest",
       {{o.a, 0, {o.a}, 0, 2},
        {o.b, 0, {o.a, o.b}, 0, 3},
        {o.c, 0, {o.a, o.b, o.c}, 0, 4},
        {nullptr, 2, {o.a, o.c}, 0, 4}}},
      {"remove beyond the count does nothing",
       {{o.a, 0, {o.a}, 0, 2},
        {o.b, 0, {o.a, o.b}, 0, 3},
        {o.c, 0, {o.a, o.b, o.c}, 0, 4},
        {nullptr, 4, {o.a, o.b, o.c}, 0, 4}}},
      {"remove from an empty list does nothing", {{nullptr, 1, {}, 0, 1}}},
      {"an index below 1 does nothing", {{o.a, 0, {o.a}, 0, 2}, {nullptr, 0, {o.a}, 0, 2}, {nullptr, -1, {o.a}, 0, 2}}},
      {"emptied from the head, then added", {{o.a, 0, {o.a}, 0, 2}, {nullptr, 1, {}, 1, 2}, {o.b, 0, {o.b}, 0, 2}}},
  };
  for (const Case& k : cases) {
    List list;
    int step = 0;
    for (const Step& s : k.steps) {
      // A null object marks a remove step; the index in an add step is ignored.
      if (s.add) {
        list.AddObject(s.add);
      } else {
        list.RemoveObject(s.remove);
      }
      EXPECT_EQ(contents(list), s.expected) << k.what << " step " << step;
      EXPECT_EQ(list.headOffset(), s.headOffset) << k.what << " step " << step;
      EXPECT_EQ(list.storageSlots(), s.slots) << k.what << " step " << step;
      ++step;
    }
  }
}

TEST(AbstractObjectListTest, FindGetAndReset) {
  Objects o;
  List list;
  list.AddObject(o.a);
  list.AddObject(o.b);
  list.AddObject(o.a);
  EXPECT_EQ(list.FindObject(o.a), 1);  // the first of two positions
  EXPECT_EQ(list.FindObject(o.b), 2);
  // 0 can mean "not found" because positions start at 1.
  EXPECT_EQ(list.FindObject(o.c), 0);
  // Identity, not equal contents.
  EXPECT_EQ(list.FindObject(std::make_shared<std::string>("A")), 0);
  // Leaves B and the second A, with the head offset at 1.
  list.RemoveObject(1);
  EXPECT_EQ(list.FindObject(o.a), 2);
  // Outside the list: nothing, and no slot outside it is read.
  EXPECT_EQ(list.GetObject(0), nullptr);
  // With offset 1 and four slots, position 3 would fall on slot 4, just past the storage.
  EXPECT_EQ(list.GetObject(3), nullptr);
  EXPECT_EQ(list.GetObject(-1), nullptr);
  // The list holds counted references until Reset.
  const std::weak_ptr<std::string> watch = o.c;
  list.AddObject(o.c);
  // Now the list holds the only counted reference.
  o.c.reset();
  EXPECT_FALSE(watch.expired());
  list.Reset();
  EXPECT_TRUE(watch.expired());
  EXPECT_EQ(list.GetObjectCount(), 0);
  // Slot 0 remains even in an empty list.
  EXPECT_EQ(list.storageSlots(), 1u);
}

}  // namespace
}  // namespace varnel::corpsetup
