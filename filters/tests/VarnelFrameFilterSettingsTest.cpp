/*
 * Checks how settings are stored and looked up: names match in any case, values come back byte for
 * byte, and a miss yields the caller's default. Lists merge into what is already stored instead of
 * replacing it. Each test builds its own settings object, so they share no state.
 */
#include <gtest/gtest.h>

#include <memory>

#include "base/StringValue.h"
#include "components/bvcontainers/BvIndexedList.h"
#include "filters/VarnelFrameFilterSettings.h"

namespace varnel {
namespace {

BvIndexedList<StringValue> container(std::initializer_list<std::pair<const char*, const char*>> items) {
  BvIndexedList<StringValue> list;
  for (const auto& [name, value] : items) list.add(std::make_shared<StringValue>(name, value));
  return list;
}

TEST(VarnelFrameFilterSettings, NamesMatchWithoutCaseValuesKeptExactly) {
  VarnelFrameFilterSettings settings;
  settings.setSettingValue("Noise", "7");
  std::string value;
  // The default "5" differs from the stored "7", so a lookup that fell back to it would show.
  EXPECT_TRUE(settings.getSettingValue("NOISE", "5", value));
  EXPECT_EQ(value, "7");
  settings.setSettingValue("Text", " Mixed Case ");
  EXPECT_TRUE(settings.getSettingValue("text", "", value));
  EXPECT_EQ(value, " Mixed Case ");
  // Names fold by the code page: capital and small A with diaeresis.
  settings.setSettingValue("\xC4ra", "x");
  // 0xC4 and 0xE4 lie outside ASCII, so folding only A to Z would miss this entry.
  EXPECT_TRUE(settings.getSettingValue("\xE4RA", "", value));
  EXPECT_EQ(value, "x");
}

TEST(VarnelFrameFilterSettings, AbsentNameGivesTheDefault) {
  VarnelFrameFilterSettings settings;
  // Starts non-empty to prove that a miss overwrites the output.
  std::string value = "old";
  EXPECT_FALSE(settings.getSettingValue("Trigger", "3", value));
  EXPECT_EQ(value, "3");
  EXPECT_FALSE(settings.getSettingValue("Trigger", "", value));
  EXPECT_EQ(value, "");
}

TEST(VarnelFrameFilterSettings, ContainerAddsAndOverwrites) {
  VarnelFrameFilterSettings settings;
  settings.setSettingValue("Keep", "1");
  // Both names fold to one entry and the later pair wins: with "Keep" that makes 2 entries, and
  // "9" replaces "3".
  auto first = container({{"Trigger", "3"}, {"trigger", "9"}});
  settings.initFromContainer(first);
  EXPECT_EQ(settings.count(), 2u);
  std::string value;
  EXPECT_TRUE(settings.getSettingValue("TRIGGER", "", value));
  EXPECT_EQ(value, "9");
  // An empty list must leave earlier entries alone.
  auto empty = container({});
  settings.initFromContainer(empty);
  EXPECT_EQ(settings.count(), 2u);
  EXPECT_TRUE(settings.getSettingValue("keep", "", value));
  EXPECT_EQ(value, "1");
}

}  // namespace
}  // namespace varnel
