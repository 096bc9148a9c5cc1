// The source configuration record: read with its fallbacks, written back.

#include "server/sources/SourceConfig.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "server/process/tests/ServerTestSupport.h"

namespace varnel::testing {
namespace {

// The highest text filter id that loading accepts: below, 6 is kept and 7 falls back to 1.
constexpr int16_t kTextFilters = 6;

// Reads the source through a new table with a single entry and returns a copy, since the table
// ends with the call.
SourceRecord load(ServerHome& home) {
  SourceTable table;
  table.reset(1);
  table.LoadSourceConfig(home.reg(), 1, "Cam1", kTextFilters);
  return table[1];
}

TEST(SourceConfig, MissingKeyGivesTheDefaults) {
  ServerHome home;
  const SourceRecord r = load(home);
  // No value was stored, so the name comes from the key name passed to LoadSourceConfig.
  EXPECT_EQ(r.Name, "Cam1");
  EXPECT_TRUE(r.Streaming);
  EXPECT_EQ(r.SaveInterval, 500);
  EXPECT_EQ(r.ViewInterval, 500);
  EXPECT_EQ(r.PreAllocationBlock, 1);
  // A missing limit gives 10, but a stored one out of range gives 600, as the next test shows. The
  // two fallbacks must not be merged.
  EXPECT_EQ(r.FileLimitValue, 10);
  EXPECT_FALSE(r.DoSave);
  EXPECT_EQ(r.MDWidth, 100);
  EXPECT_EQ(r.MDType, 1);
  EXPECT_EQ(r.MDCompression, 4);
  EXPECT_EQ(r.MDTrigger, 1);
  EXPECT_EQ(r.MDNoise, 5);
  EXPECT_FALSE(r.DoMD);
  EXPECT_TRUE(r.MDFullArea);
  EXPECT_EQ(r.Port, 80);
  EXPECT_EQ(r.TextFilterID, 1);
  EXPECT_TRUE(r.Schedule.empty());
}

TEST(SourceConfig, ValuesOutsideTheirRangesGiveTheirFallbacks) {
  struct Case {
    const char* name;
    const char* value;
    // Widens fields of different types to int32_t, so that one table can hold them all.
    std::function<int32_t(const SourceRecord&)> field;
    int32_t expected;
  };
  // Both sides of a bound are tried where it matters: compression 8 is kept while 3 and 16 give 4.
  // For the flags, "yes" gives the opposite of a missing value: DoSave is false when missing and
  // true here, Streaming is true when missing and false here.
  const Case cases[] = {
      {"MDCompression", "3", [](const SourceRecord& r) { return r.MDCompression; }, 4},
      {"MDCompression", "8", [](const SourceRecord& r) { return r.MDCompression; }, 8},
      {"MDCompression", "16", [](const SourceRecord& r) { return r.MDCompression; }, 4},
      {"FileLimitValue", "0", [](const SourceRecord& r) { return r.FileLimitValue; }, 600},
      {"FileLimitValue", "2000", [](const SourceRecord& r) { return r.FileLimitValue; }, 600},
      {"TextFilterID", "0", [](const SourceRecord& r) { return r.TextFilterID; }, 1},
      {"TextFilterID", "7", [](const SourceRecord& r) { return r.TextFilterID; }, 1},
      {"TextFilterID", "6", [](const SourceRecord& r) { return r.TextFilterID; }, 6},
      {"SrcID", "30001", [](const SourceRecord& r) { return r.SrcID; }, 0},
      {"Port", "65536", [](const SourceRecord& r) { return r.Port; }, 80},
      {"DoSave", "yes", [](const SourceRecord& r) { return r.DoSave ? 1 : 0; }, 1},
      {"Streaming", "yes", [](const SourceRecord& r) { return r.Streaming ? 1 : 0; }, 0},
  };
  for (const Case& c : cases) {
    // A new home for each case, so that one bad value cannot affect the next case.
    ServerHome home;
    home.set("Src\\Cam1", c.name, c.value);
    EXPECT_EQ(c.field(load(home)), c.expected) << c.name << "=" << c.value;
  }
  ServerHome home;
  // A schedule is stored as two hex digits for each byte, so three digits cannot be decoded and
  // the whole value is dropped.
  home.set("Src\\Cam1", "Schedule", "ABC");  // odd length
  EXPECT_TRUE(load(home).Schedule.empty());
}

TEST(SourceConfig, SavedRecordLoadsBackTheSame) {
  ServerHome home;
  SourceTable table;
  table.reset(1);
  // A reference into the table: the changes below are made to the entry that SaveSourceConfig
  // writes.
  SourceRecord& r = table[1];
  r = load(home);
  r.Address = "cam.example";
  r.Url = "/video.cgi HTTP/1.0";
  r.DBPath = "/rec/Cam1/";
  r.SrcID = 12;
  r.Port = 8080;
  r.DoSave = true;
  r.Streaming = false;
  r.MDCompression = 8;
  r.TextFilterID = 3;
  // The length is given because the text holds zero bytes; without it the string would end after
  // its first byte. The 13 bytes become 26 hex digits in the registry.
  r.Schedule = std::string("\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02", 13);
  ASSERT_TRUE(table.SaveSourceConfig(home.reg(), 1));
  EXPECT_EQ(home.get("Src\\Cam1", "Schedule"), "01000000000000000000000002");
  EXPECT_EQ(home.get("Src\\Cam1", "DoSave"), "1");
  // Compares the whole record, so fields left at their defaults must survive the round trip too.
  EXPECT_EQ(load(home), r);
}

TEST(SourceConfig, AFailedWriteIsReported) {
  ScratchFolder folder;
  // The folder for the hive file does not exist, so the write cannot succeed.
  RegUtils unwritable(std::filesystem::path(folder.path()) / "no-such-folder" / "registry.hive");
  SourceTable table;
  table.reset(1);
  table[1].Name = "Cam1";
  EXPECT_FALSE(table.SaveSourceConfig(unwritable, 1));
}

TEST(SourceNameProblem, KeyNamesThatCannotNameAFolderAreRefused) {
  const std::string ok;
  const std::string chars = "A source name cannot hold \\, /, : or control characters.";
  const std::string dots = "A source name cannot be only dots.";
  const std::string codePage = "A source name can only hold characters of the Windows-1257 code page.";
  // Each name is paired with the message expected for it, an empty one meaning accepted. 254
  // characters is the longest name taken and 255 the first refused. The name with an embedded zero
  // needs its explicit length, or the test would only see "nul".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Cam1", ok},
      {"a.b", ok},
      {"Kaamera \xC4\xD0", ok},  // letters of the code page
      {std::string(254, 'a'), ok},
      {"", "Enter a name for the source."},
      {".", dots},
      {"..", dots},
      {"a/../../outside", chars},
      {"a\\b", chars},
      {"c:", chars},
      {"tab\tname", chars},
      {"del\x7F", chars},
      {std::string("nul\0x", 5), chars},
      {"\x81", codePage},
      {std::string(255, 'a'), "A source name can be at most 254 characters long."},
  };
  for (const auto& [name, problem] : cases) EXPECT_EQ(SourceNameProblem(name), problem) << name;
}

}  // namespace
}  // namespace varnel::testing
