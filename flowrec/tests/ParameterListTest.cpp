/*
 * Exercises a list of name and value texts whose names match in any case but keep the spelling
 * they were added with. Positions count from 1, and a lookup by name stops at the first match.
 * Each test builds its own list, so none depends on another.
 */
#include "flowrec/ParameterList.h"

#include <gtest/gtest.h>

namespace varnel {
namespace {

TEST(ParameterListTest, AddRefusesANameThatExistsInAnyCase) {
  ParameterList list;
  EXPECT_TRUE(list.AddParameter("Name", "1"));
  EXPECT_FALSE(list.AddParameter("NAME", "2"));
  EXPECT_EQ(list.getParameterCount(), 1);
  std::string value;
  EXPECT_TRUE(list.getParameterByName("name", value));
  EXPECT_EQ(value, "1");
}

TEST(ParameterListTest, FromStringKeepsDuplicatesAndLookupFindsTheFirst) {
  ParameterList list;
  // The value reads back below as "image/jpeg", so the blanks around it are dropped.
  EXPECT_TRUE(list.AddParameterFromString("Content-Type:  image/jpeg ", ":"));
  EXPECT_TRUE(list.AddParameterFromString("content-type: text/plain", ":"));
  // Only the first splitter divides the text; later ones stay in the value, giving "a" and "b:c".
  EXPECT_TRUE(list.AddParameterFromString("a:b:c", ":"));
  EXPECT_TRUE(list.AddParameterFromString(":empty", ":"));
  // Refused text adds no entry, which keeps the count at 4.
  EXPECT_FALSE(list.AddParameterFromString("no splitter here", ":"));
  ASSERT_EQ(list.getParameterCount(), 4);
  std::string value;
  EXPECT_TRUE(list.getParameterByName("CONTENT-TYPE", value));
  EXPECT_EQ(value, "image/jpeg");
  std::string name;
  list.getParameter(1, name, value);
  EXPECT_EQ(name, "Content-Type");
  list.getParameter(3, name, value);
  EXPECT_EQ(name, "a");
  EXPECT_EQ(value, "b:c");
  list.getParameter(4, name, value);
  EXPECT_EQ(name, "");
  EXPECT_EQ(value, "empty");
  EXPECT_EQ(list.ParameterToString(3, "="), "a=b:c");
}

TEST(ParameterListTest, MissingNamesAndIndices) {
  ParameterList list;
  list.AddParameter("x", "1");
  // Preset so that a failed lookup writing to its output would show.
  std::string value = "untouched";
  EXPECT_FALSE(list.getParameterByName("y", value));
  EXPECT_EQ(value, "untouched");
  EXPECT_EQ(list.getParameterIndex("y"), -1);
  // With one entry the valid range is 1 to 1, so 0 and 2 probe both edges.
  EXPECT_EQ(list.getParameterValueByIndex(0), "");
  EXPECT_EQ(list.getParameterValueByIndex(2), "");
  list.Clear();
  EXPECT_EQ(list.getParameterCount(), 0);
  EXPECT_FALSE(list.parameterExists("x"));
}

TEST(ParameterListTest, SetChangesTheFirstMatchOrAppends) {
  ParameterList list;
  list.AddParameter("Host", "a");
  list.SetParameter("HOST", "b");
  list.SetParameter("Port", "80");
  ASSERT_EQ(list.getParameterCount(), 2);
  std::string name, value;
  list.getParameter(1, name, value);
  EXPECT_EQ(name, "Host");
  EXPECT_EQ(value, "b");
  EXPECT_EQ(list.getParameterIndex("port"), 2);
}

}  // namespace
}  // namespace varnel
