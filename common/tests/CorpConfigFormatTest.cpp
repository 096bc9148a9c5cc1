/*
 * Pins the byte form of a CorpConfig: a version byte, then servers, sources, views with their
 * monitors, and users, with a 16-bit count before each list. The tests serialize the model from
 * sampleConfig, parse it back and compare, or damage the bytes in one place. SerializeCorpConfig
 * takes a user number: below 1 gives the whole model, from 1 up the part for that user, with view
 * parents renumbered to the views kept. It gives no value when a text or list is too long, while
 * ParseCorpConfig returns 0 or 1 and fills the model as it reads.
 */
#include "common/CorpConfigFormat.h"

#include "common/ByteStrings.h"
#include "common/SecureHash.h"

#include "common/tests/TestBytes.h"

#include <gtest/gtest.h>

namespace varnel {
namespace {

using test::bytes;

// Builds a packed string by hand, a 16-bit length and then the bytes, so that the expected layouts
// do not rest on AppendPackedString. It suits short texts only, since a length above 32767 would
// turn negative in the cast.
std::string text(std::string_view t) { return IntegerToChars(static_cast<int16_t>(t.size())) + std::string(t); }

// Views and users are numbered from 1 by their place here, so Top is view 1, Deep is view 5 and
// guard is user 2; the tests depend on that order. The values include empty texts, a byte outside
// ASCII, negative numbers and both 32-bit extremes. Results of separate calls are compared with
// each other, so HashPassword must give equal hashes for equal passwords.
CorpConfig sampleConfig() {
  CorpConfig c;
  c.CorpServers = {{"Main", "10.0.0.1", 8765}, {"Backup", "backup.local", -1}};
  c.CorpSources = {{"Cam1", 1, 1}, {"Till \xE4", 7, 2}, {"", -3, 0}};
  c.CorpViews = {
      {"Top", 0, 0, {{"M1", 1, 11, true, 1, 2, 3, 4}, {"M2", 2, 12, false, -1, -2, INT32_MAX, INT32_MIN}}},
      {"Child", 1, 1, {}},
      {"Grandchild", 2, 2, {{"", 3, 0, true, 0, 0, 640, 480}}},
      {"Other", 3, 0, {}},
      {"Deep", 0, 3, {}},
  };
  c.CorpUsers = {{"admin", HashPassword("secret"), 0x1FF, {1, 2, 3, 4, 5}},
                 {"guard", HashPassword("pw"), 32, {5, 2}},
                 {"nobody", "", 0, {}}};
  return c;
}

TEST(CorpConfigFormatTest, EmptyModelIsNineBytes) {
  // One version byte and four 16-bit counts of zero make the nine bytes.
  EXPECT_EQ(SerializeCorpConfig(CorpConfig{}, 0), bytes({2, 0, 0, 0, 0, 0, 0, 0, 0}));
  // Parsing into a filled model shows that the old records are dropped, not added to.
  CorpConfig c = sampleConfig();
  EXPECT_EQ(ParseCorpConfig(c, bytes({2, 0, 0, 0, 0, 0, 0, 0, 0})), 0);
  EXPECT_EQ(c, CorpConfig{});
}

// The layout written out by hand, field by field.
TEST(CorpConfigFormatTest, ByteLayout) {
  CorpConfig c;
  c.CorpServers = {{"S", "A", 0x01020304}};
  // The two numbers of a source are stored in the reverse of their order in the struct: 0x0708
  // first, then 0x0506. Distinct bytes make a swap of fields or of byte order visible.
  c.CorpSources = {{"C", 0x0506, 0x0708}};
  // A monitor is stored as name, flag, 0x1112, the four 32-bit numbers and last 0x2122, although
  // 0x2122 stands second among the numbers of the struct. The fixed part is 2 bytes of name length
  // + 1 + 2 + 16 + 2 = 23.
  c.CorpViews = {{"V", 3, 0x0102, {{"M", 0x1112, 0x2122, true, 1, 2, 3, 4}}}};
  c.CorpUsers = {{"U", "H", 0x10, {1, -1}}};
  const std::string expected = bytes({2}) + bytes({1, 0}) + text("S") + text("A") + bytes({4, 3, 2, 1}) +
                               bytes({1, 0}) + text("C") + bytes({0x08, 0x07, 0x06, 0x05}) + bytes({1, 0}) + text("V") +
                               bytes({3, 0, 0x02, 0x01, 1, 0}) + text("M") +
                               bytes({1, 0x12, 0x11, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0, 0x22, 0x21}) +
                               bytes({1, 0}) + text("U") + text("H") + bytes({0x10, 0, 0, 0, 2, 0, 1, 0, 0xFF, 0xFF});
  EXPECT_EQ(SerializeCorpConfig(c, 0), expected);
  // A monitor record is 23 bytes plus its name.
  EXPECT_EQ(SerializeView(c.CorpViews[0], -1)->size(), 2 + 1 + 2 + 2 + 2 + 23 + 1u);
}

TEST(CorpConfigFormatTest, WholeModelRoundTripsToTheSameBytes) {
  const CorpConfig original = sampleConfig();
  const auto first = SerializeCorpConfig(original, 0);
  ASSERT_TRUE(first);
  CorpConfig parsed;
  ASSERT_EQ(ParseCorpConfig(parsed, *first), 0);
  EXPECT_EQ(parsed, original);
  // Comparing the bytes as well as the models would catch a value that has two encodings.
  EXPECT_EQ(SerializeCorpConfig(parsed, 0), first);
  EXPECT_EQ(SerializeCorpConfig(original, -5), first);  // any number below 1 is the whole model
}

TEST(CorpConfigFormatTest, ExtraBytesAfterTheUsersAreIgnored) {
  const std::string good = *SerializeCorpConfig(sampleConfig(), 0);
  CorpConfig parsed;
  EXPECT_EQ(ParseCorpConfig(parsed, good + "extra\xFF"), 0);
  EXPECT_EQ(parsed, sampleConfig());
}

TEST(CorpConfigFormatTest, VersionOneHasNoParents) {
  // After the version come no servers, no sources and two views. Each view is a name, one 16-bit
  // number and a monitor count, with no parent between the last two; the final two bytes are the
  // user count.
  const std::string v1 =
      bytes({1, 0, 0, 0, 0, 2, 0}) + text("A") + bytes({1, 0, 0, 0}) + text("B") + bytes({2, 0, 0, 0}) + bytes({0, 0});
  CorpConfig parsed;
  ASSERT_EQ(ParseCorpConfig(parsed, v1), 0);
  ASSERT_EQ(parsed.CorpViews.size(), 2u);
  EXPECT_EQ(parsed.CorpViews[0], (CorpView{"A", 1, 0, {}}));
  EXPECT_EQ(parsed.CorpViews[1], (CorpView{"B", 2, 0, {}}));
  const auto again = SerializeCorpConfig(parsed, 0);
  ASSERT_TRUE(again);
  // A model read from version 1 is written as version 2, so the old form does not survive a load
  // and save.
  EXPECT_EQ(static_cast<uint8_t>((*again)[0]), 2);
  EXPECT_EQ(again->size(), v1.size() + 4);  // a parent field per view
  // Version 0 reads like version 1.
  std::string v0 = v1;
  v0[0] = 0;
  EXPECT_EQ(ParseCorpConfig(parsed, v0), 0);
}

TEST(CorpConfigFormatTest, UserVariant) {
  // Views 2 and 5 enabled; 5's parent is 3, 3's parent is 2.
  CorpConfig c = sampleConfig();
  // The links now run 5 to 3 to 2 to 1. User 2 has views 2 and 5 only, so the climb from 5 skips 3
  // and stops at 2. View 2 is the first view kept, which makes the stored parent 1.
  c.CorpViews[4].ParentIndex = 3;
  c.CorpViews[2].ParentIndex = 2;
  const auto variant = SerializeCorpConfig(c, 2);
  ASSERT_TRUE(variant);
  CorpConfig parsed;
  ASSERT_EQ(ParseCorpConfig(parsed, *variant), 0);
  EXPECT_EQ(parsed.CorpServers, c.CorpServers);
  EXPECT_EQ(parsed.CorpSources, c.CorpSources);
  ASSERT_EQ(parsed.CorpViews.size(), 2u);
  // The views come out by ascending number, although user 2 lists 5 before 2.
  EXPECT_EQ(parsed.CorpViews[0].Name, "Child");
  EXPECT_EQ(parsed.CorpViews[0].ParentIndex, 0);  // view 1 is not enabled
  EXPECT_EQ(parsed.CorpViews[1].Name, "Deep");
  EXPECT_EQ(parsed.CorpViews[1].ParentIndex, 1);
  EXPECT_EQ(parsed.CorpViews[1].Monitors, c.CorpViews[4].Monitors);
  EXPECT_TRUE(parsed.CorpUsers.empty());

  // The admin sees every view with its own parents.
  ASSERT_EQ(ParseCorpConfig(parsed, *SerializeCorpConfig(c, 1)), 0);
  // User 1 lists all five views, so each view's position equals its number and no parent changes.
  EXPECT_EQ(parsed.CorpViews, c.CorpViews);
  // A user without views, and a number above the users: servers and sources only.
  for (const int16_t user : {3, 4, INT16_MAX}) {
    // User 3 exists but lists no views, while 4 and INT16_MAX lie above the three users; both
    // cases must give the same result instead of an error.
    ASSERT_EQ(ParseCorpConfig(parsed, *SerializeCorpConfig(c, user)), 0);
    EXPECT_EQ(parsed.CorpServers, c.CorpServers);
    EXPECT_EQ(parsed.CorpSources, c.CorpSources);
    EXPECT_TRUE(parsed.CorpViews.empty());
    EXPECT_TRUE(parsed.CorpUsers.empty());
  }
}

TEST(CorpConfigFormatTest, MonitorFlagIsAnyNonZeroByte) {
  for (const int flag : {1, 2, 0xFF}) {
    // The 18 zeros are the monitor's first number (2 bytes) and its four 32-bit numbers (16
    // bytes). Then come its last number and the user count, 2 bytes each.
    const std::string b = bytes({2, 0, 0, 0, 0, 1, 0}) + text("V") + bytes({0, 0, 0, 0, 1, 0}) + text("M") +
                          bytes({flag}) + std::string(18, '\0') + bytes({0, 0}) + bytes({0, 0});
    CorpConfig parsed;
    ASSERT_EQ(ParseCorpConfig(parsed, b), 0) << flag;
    EXPECT_TRUE(parsed.CorpViews[0].Monitors[0].AdditionalData);
    const std::string again = *SerializeCorpConfig(parsed, 0);
    // Counted back from the end: 2 bytes of user count, 2 of the last monitor number, 18 zeros and
    // the flag itself. Flags 2 and 0xFF are written back as 1, so such input does not return to
    // the same bytes.
    EXPECT_EQ(again[b.size() - 2 - 2 - 18 - 1], 1);
  }
}

TEST(CorpConfigFormatTest, MalformedBytesGiveOne) {
  const std::string good = *SerializeCorpConfig(sampleConfig(), 0);
  CorpConfig parsed;
  EXPECT_EQ(ParseCorpConfig(parsed, ""), 1);
  EXPECT_EQ(ParseCorpConfig(parsed, bytes({2})), 1);
  // The rest is the valid empty model, so the version byte alone causes the refusal; 0xFF must not
  // pass as -1, below the highest known version.
  EXPECT_EQ(ParseCorpConfig(parsed, bytes({3, 0, 0, 0, 0, 0, 0, 0, 0})), 1);
  EXPECT_EQ(ParseCorpConfig(parsed, bytes({0xFF, 0, 0, 0, 0, 0, 0, 0, 0})), 1);
  const std::string negative = bytes({0xFF, 0xFF});
  const std::string zero = bytes({0, 0});
  // Each input is well formed up to the field named, which holds -1, or -2 for the text length.
  // The parser must therefore reach that field and refuse it there.
  const struct {
    const char* what;
    std::string bytes;
  } negatives[] = {
      {"server count", bytes({2}) + negative + zero + zero + zero},
      {"source count", bytes({2}) + zero + negative + zero + zero},
      {"view count", bytes({2}) + zero + zero + negative + zero},
      {"user count", bytes({2}) + zero + zero + zero + negative},
      {"monitor count", bytes({2}) + zero + zero + bytes({1, 0}) + text("V") + zero + zero + negative + zero},
      {"enabled-view count",
       bytes({2}) + zero + zero + zero + bytes({1, 0}) + text("U") + text("H") + LongToChars(0) + negative},
      {"text length", bytes({2, 1, 0, 0xFE, 0xFF})},
  };
  for (const auto& c : negatives) {
    SCOPED_TRACE(std::string("negative ") + c.what);
    EXPECT_EQ(ParseCorpConfig(parsed, c.bytes), 1);
  }
  // Every proper prefix of a valid configuration is cut short.
  for (std::size_t n = 0; n < good.size(); ++n) {
    // The users come last and their count is required, so no shorter length can pass as a complete
    // configuration.
    const test::ExactBytes prefix(std::string_view(good).substr(0, n));
    ASSERT_EQ(ParseCorpConfig(parsed, prefix.view()), 1) << n;
  }
}

TEST(CorpConfigFormatTest, FailedParseKeepsWhatWasRead) {
  const std::string good = *SerializeCorpConfig(sampleConfig(), 0);
  const CorpConfig sample = sampleConfig();
  // The last user has no views, so its record ends in a 4-byte number and a 2-byte count. Cutting
  // 3 bytes removes the count and one byte of the number.
  const std::string cut = good.substr(0, good.size() - 3);  // inside the last user
  CorpConfig parsed;
  ASSERT_EQ(ParseCorpConfig(parsed, cut), 1);
  EXPECT_EQ(parsed.CorpServers, sample.CorpServers);
  EXPECT_EQ(parsed.CorpViews, sample.CorpViews);
  // The third user is already in the list although its record is incomplete, so a caller must look
  // at the return value before using the model.
  ASSERT_EQ(parsed.CorpUsers.size(), 3u);
  EXPECT_EQ(parsed.CorpUsers[1], sample.CorpUsers[1]);
}

TEST(CorpConfigFormatTest, TooLongTextsAndListsAreRefusedNotWrapped) {
  // 32767 is the largest length a signed 16-bit field can hold; 32768 would be stored as -32768,
  // which the parser refuses.
  const std::string longest(32767, 'x');
  const std::string tooLong(32768, 'x');
  {
    CorpConfig c;
    c.CorpServers = {{longest, "a", 1}};
    const auto b = SerializeCorpConfig(c, 0);
    ASSERT_TRUE(b);
    CorpConfig parsed;
    ASSERT_EQ(ParseCorpConfig(parsed, *b), 0);
    EXPECT_EQ(parsed, c);
  }
  // Each edit works on a fresh sample, so one call tests one limit and the edits cannot affect
  // each other.
  auto refused = [&](auto edit) {
    CorpConfig c = sampleConfig();
    edit(c);
    return !SerializeCorpConfig(c, 0).has_value();
  };
  EXPECT_TRUE(refused([&](CorpConfig& c) { c.CorpServers[0].Address = tooLong; }));
  EXPECT_TRUE(refused([&](CorpConfig& c) { c.CorpSources[1].Name = tooLong; }));
  EXPECT_TRUE(refused([&](CorpConfig& c) { c.CorpViews[3].Name = tooLong; }));
  EXPECT_TRUE(refused([&](CorpConfig& c) { c.CorpViews[0].Monitors[1].Name = tooLong; }));
  EXPECT_TRUE(refused([&](CorpConfig& c) { c.CorpUsers[2].PasswordHash = tooLong; }));
  EXPECT_TRUE(refused([&](CorpConfig& c) { c.CorpServers.resize(32768); }));
  EXPECT_TRUE(refused([&](CorpConfig& c) { c.CorpSources.resize(32768); }));
  EXPECT_TRUE(refused([&](CorpConfig& c) { c.CorpViews.resize(32768); }));
  EXPECT_TRUE(refused([&](CorpConfig& c) { c.CorpViews[1].Monitors.resize(32768); }));
  EXPECT_TRUE(refused([&](CorpConfig& c) { c.CorpUsers.resize(32768); }));
  EXPECT_TRUE(refused([&](CorpConfig& c) { c.CorpUsers[0].Views.resize(32768, 1); }));
  // The largest list that fits is accepted, which shows that the refusal above comes from the
  // count and not from the repeated view.
  EXPECT_FALSE(refused([&](CorpConfig& c) { c.CorpUsers[0].Views.resize(32767, 1); }));
  // A too-long text in a view the user does not see does not spoil the variant.
  CorpConfig c = sampleConfig();
  c.CorpViews[0].Name = tooLong;
  EXPECT_TRUE(SerializeCorpConfig(c, 2).has_value());
  // User 1 does list view 1, so the same text now makes the whole result fail.
  EXPECT_FALSE(SerializeCorpConfig(c, 1).has_value());
  CorpView v;
  v.Name = tooLong;
  EXPECT_FALSE(SerializeView(v, -1).has_value());
}

TEST(CorpConfigFormatTest, SerializeViewParentOverride) {
  const CorpView v{"V", 1, 4, {}};
  EXPECT_EQ(SerializeView(v, -1), text("V") + bytes({1, 0, 4, 0, 0, 0}));
  // 0 is a real override meaning no parent; -1 is what keeps the view's own parent, here 4.
  EXPECT_EQ(SerializeView(v, 0), text("V") + bytes({1, 0, 0, 0, 0, 0}));
  EXPECT_EQ(SerializeView(v, 9), text("V") + bytes({1, 0, 9, 0, 0, 0}));
}

}  // namespace
}  // namespace varnel
