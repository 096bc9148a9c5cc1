#include "components/varnelevents/SplitString.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace varnel {
namespace {

TEST(SplitStringTest, Pieces) {
  using V = std::vector<std::string>;
  struct Case {
    std::string text, delimiter;
    V pieces;
  } cases[] = {
      {"a,b,,c", ",", {"", "a", "b", "", "c"}},
      {"a,b,", ",", {"", "a", "b"}},  // a trailing delimiter gives no empty last piece
      {",a", ",", {"", "", "a"}},
      {"", ",", {""}},
      {"abc", ",", {"", "abc"}},
      {"l1\r\nl2\r\n\r\nl3", "\r\n", {"", "l1", "l2", "", "l3"}},
      {"a\r\nb\r\n", "\r\n", {"", "a", "b"}},
      {"abc", "", {"", "abc"}},  // an empty delimiter ends with the whole text
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SplitString(c.text, c.delimiter), c.pieces) << c.text;
    V out{"old", "pieces", "here"};
    SplitString(c.text, c.delimiter, out);
    EXPECT_EQ(out, c.pieces) << "out form replaces the array: " << c.text;
  }
}

}  // namespace
}  // namespace varnel
