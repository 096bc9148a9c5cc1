#include "server/windows/SourceKeyWriter.h"

#include <gtest/gtest.h>

#include "common/RegUtils.h"
#include "flowrec/tests/ScratchFolder.h"
#include "server/windows/SourceFields.h"
#include "server/windows/SourceNames.h"
#include "server/windows/tests/HiveChanges.h"
#include "textfilter/VarnelTextFilter.h"

namespace varnel::testing {
namespace {

const std::string kSrc = "Software\\Brenvik\\Varnel2\\Src\\";

class SourceKeyWriterTest : public ::testing::Test {
 protected:
  std::string hivePath() const { return folder.file("registry.hive"); }
  // What a running source's key holds beyond the record.
  void addEngineValues(const std::string& name) {
    reg.Registry_Set(kSrc + name, "File", "/data/20261218_010000");
    reg.Registry_Set(kSrc + name, "FileTime", "00AABB");
    reg.Registry_Set(kSrc + name, "UserName", "admin");
    reg.Registry_Set(kSrc + name, "Password", "secret");
    reg.Registry_Set(kSrc + name, "IPCScriptID", "2");
    reg.Registry_Set(kSrc + name, "IPCScriptPortID", "1");
    reg.Registry_Set(kSrc + name + "\\Filters\\1", "Type", "1");
    // The detector's settings: those of a new record, but for the noise.
    const std::pair<const char*, const char*> settings[] = {
        {"Noise", "7"},    {"Compression", "8"}, {"Left", "0"}, {"Top", "0"},      {"Width", "100"},
        {"Height", "100"}, {"Trigger", "1"},     {"Type", "1"}, {"FullArea", "1"},
    };
    for (const auto& [setting, text] : settings)
      reg.Registry_Set(kSrc + name + "\\Filters\\1\\Settings", setting, text);
  }
  std::string exported(const std::string& name) {
    std::string text;
    platform::RegKey key;
    if (reg.hive().openKey(platform::RegKey::root(), kSrc + name, key) != 0) return "<none>";
    reg.hive().exportText(key, text);
    return text;
  }

  ScratchFolder folder;
  RegUtils reg{std::filesystem::path(hivePath())};
  SourceKeyWriter writer{reg, VarnelTextFilter().FilterCount()};
};

TEST_F(SourceKeyWriterTest, SaveWritesTheRecordsValuesInOneChange) {
  SourceRecord r = NewSourceRecord("Cam1", 3);
  r.Schedule = std::string("\x01\x00\x00\x00", 4);
  HiveChanges changes(hivePath());
  ASSERT_EQ(writer.Save("", r), 0);
  EXPECT_EQ(changes.count(), 1);
  std::shared_ptr<BvIndexedList<StringValue>> values;
  ASSERT_TRUE(reg.RegEnumerateStringValues(kSrc + "Cam1", values));
  const auto expected = SourceRecordValues(r);
  ASSERT_EQ(values->count(), static_cast<int32_t>(expected.size()));
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(values->item(static_cast<int32_t>(i))->name(), expected[i].first);
    EXPECT_EQ(values->item(static_cast<int32_t>(i))->value(), expected[i].second);
  }
  EXPECT_EQ(reg.Registry_Get(kSrc + "Cam1", "Schedule", ""), "01000000");
  EXPECT_EQ(reg.Registry_Get(kSrc + "Cam1", "MDCompression", ""), "8");
  EXPECT_EQ(reg.Registry_Get(kSrc + "Cam1", "Streaming", ""), "1");
  EXPECT_EQ(reg.Registry_Get(kSrc + "Cam1", "DoSave", ""), "0");
}

TEST_F(SourceKeyWriterTest, RenameKeepsEveryValueAndSubkeyInOneChange) {
  SourceRecord r = NewSourceRecord("Cam1", 3);
  r.MDNoise = 7;  // the window shows the detector key's settings
  ASSERT_EQ(writer.Save("", r), 0);
  addEngineValues("Cam1");
  const std::string before = exported("Cam1");
  HiveChanges changes(hivePath());
  r.Name = "Gate";
  r.Port = 8080;
  ASSERT_EQ(writer.Save("Cam1", r), 0);
  EXPECT_EQ(changes.count(), 1);
  EXPECT_EQ(exported("Cam1"), "<none>");
  for (const char* name : {"File", "FileTime", "UserName", "Password", "IPCScriptID", "IPCScriptPortID"})
    EXPECT_NE(reg.Registry_Get(kSrc + "Gate", name, "<missing>"), "<missing>") << name;
  EXPECT_EQ(reg.Registry_Get(kSrc + "Gate", "File", ""), "/data/20261218_010000");
  EXPECT_EQ(reg.Registry_Get(kSrc + "Gate", "Password", ""), "secret");
  EXPECT_EQ(reg.Registry_Get(kSrc + "Gate\\Filters\\1\\Settings", "Noise", ""), "7");
  EXPECT_EQ(reg.Registry_Get(kSrc + "Gate", "Port", ""), "8080");
  // The same text but for the key's name and the port.
  std::string expected = before;
  for (size_t at; (at = expected.find("Src\\Cam1")) != std::string::npos;) expected.replace(at, 8, "Src\\Gate");
  expected.replace(expected.find("\"Port\"=\"80\""), 11, "\"Port\"=\"8080\"");
  EXPECT_EQ(exported("Gate"), expected);

  // A change of letter case only is a rename that keeps the filters.
  r.Name = "GATE";
  ASSERT_EQ(writer.Save("Gate", r), 0);
  std::vector<std::string> keys;
  reg.RegEnumerateKey(kSrc, keys);
  EXPECT_EQ(keys, (std::vector<std::string>{"", "GATE"}));
  EXPECT_EQ(reg.Registry_Get(kSrc + "GATE\\Filters\\1\\Settings", "Noise", ""), "7");
}

// Once a source has filter keys, the record's detector fields go to its
// detector key as well, in the same change as the rest of the record.
TEST_F(SourceKeyWriterTest, TheDetectorKeyFollowsTheRecordOnceTheSourceHasFilters) {
  SourceRecord r = NewSourceRecord("Cam1", 3);
  // No filter keys yet: the loader makes them from the values.
  ASSERT_EQ(writer.Save("", r), 0);
  EXPECT_FALSE(reg.keyExists(kSrc + "Cam1\\Filters"));
  addEngineValues("Cam1");
  reg.Registry_Set(kSrc + "Cam1\\Filters\\1", "IPCScriptID", "4");

  // Renamed and switched off at once: the detector key goes under the new name.
  r.Name = "Gate";
  r.DoMD = false;
  HiveChanges changes(hivePath());
  ASSERT_EQ(writer.Save("Cam1", r), 0);
  EXPECT_EQ(changes.count(), 1);
  EXPECT_FALSE(reg.keyExists(kSrc + "Gate\\Filters\\1"));
  EXPECT_TRUE(reg.keyExists(kSrc + "Gate\\Filters"));
  EXPECT_EQ(reg.Registry_Get(kSrc + "Gate", "DoMD", ""), "0");

  // Switched on beside another filter: a new detector in the first free place.
  reg.Registry_Set(kSrc + "Gate\\Filters\\Kassa", "Type", "2");
  reg.Registry_Set(kSrc + "Gate\\Filters\\1x", "Type", "4");
  r.DoMD = true;
  r.MDTrigger = 9;
  r.MDFullArea = false;
  ASSERT_EQ(writer.Save("Gate", r), 0);
  const std::string detector = kSrc + "Gate\\Filters\\1";
  EXPECT_EQ(reg.Registry_Get(detector, "Type", ""), "1");
  EXPECT_EQ(reg.Registry_Get(detector, "Name", ""), "Default Motion Detector");
  EXPECT_EQ(reg.Registry_Get(detector + "\\Settings", "Trigger", ""), "9");
  EXPECT_EQ(reg.Registry_Get(detector + "\\Settings", "FullArea", ""), "0");
  EXPECT_EQ(reg.Registry_Get(kSrc + "Gate\\Filters\\Kassa", "Type", ""), "2");

  // An existing detector keeps its name, script port and other values.
  reg.Registry_Set(detector, "Name", "Door motion");
  reg.Registry_Set(detector, "IPCScriptID", "4");
  r.MDTrigger = 12;
  ASSERT_EQ(writer.Save("Gate", r), 0);
  EXPECT_EQ(reg.Registry_Get(detector + "\\Settings", "Trigger", ""), "12");
  EXPECT_EQ(reg.Registry_Get(detector, "Name", ""), "Door motion");
  EXPECT_EQ(reg.Registry_Get(detector, "IPCScriptID", ""), "4");
  std::vector<std::string> filters;
  reg.RegEnumerateKey(kSrc + "Gate\\Filters", filters);
  EXPECT_EQ(filters, (std::vector<std::string>{"", "1", "1x", "Kassa"}));
}

// The same for the text filter: "None" needs no key, any other filter has
// one. Added keys take the first free places, the detector's first.
TEST_F(SourceKeyWriterTest, TheTextFilterKeyFollowsTheRecordOnceTheSourceHasFilters) {
  SourceRecord r = NewSourceRecord("Cam1", 3);
  r.TextFilterID = 3;
  ASSERT_EQ(writer.Save("", r), 0);
  EXPECT_FALSE(reg.keyExists(kSrc + "Cam1\\Filters"));
  addEngineValues("Cam1");
  const std::string kassa = kSrc + "Cam1\\Filters\\Kassa";
  reg.Registry_Set(kassa, "Type", "2");
  reg.Registry_Set(kassa, "Name", "Kassa");
  reg.Registry_Set(kassa, "IPCScriptID", "4");
  // An id outside the list shows as "None": unchanged, the key stays as it is.
  reg.Registry_Set(kassa + "\\Settings", "FilterId", "9");
  r.TextFilterID = 1;
  ASSERT_EQ(writer.Save("Cam1", r), 0);
  EXPECT_EQ(reg.Registry_Get(kassa + "\\Settings", "FilterId", ""), "9");

  // Another filter updates the key and keeps its name and script port.
  r.TextFilterID = 4;
  ASSERT_EQ(writer.Save("Cam1", r), 0);
  EXPECT_EQ(reg.Registry_Get(kassa + "\\Settings", "FilterId", ""), "4");
  EXPECT_EQ(reg.Registry_Get(kassa, "Name", ""), "Kassa");
  EXPECT_EQ(reg.Registry_Get(kassa, "IPCScriptID", ""), "4");
  EXPECT_EQ(reg.Registry_Get(kSrc + "Cam1", "TextFilterID", ""), "4");

  // "None" removes it; the detector stays.
  r.TextFilterID = 1;
  ASSERT_EQ(writer.Save("Cam1", r), 0);
  EXPECT_FALSE(reg.keyExists(kassa));
  EXPECT_TRUE(reg.keyExists(kSrc + "Cam1\\Filters\\1"));

  // Both kinds changed in one change: the detector goes, a text filter
  // comes (its place is not the one removed in the same change).
  r.DoMD = false;
  r.TextFilterID = 2;
  HiveChanges changes(hivePath());
  ASSERT_EQ(writer.Save("Cam1", r), 0);
  EXPECT_EQ(changes.count(), 1);
  const std::string filters = kSrc + "Cam1\\Filters\\";
  std::vector<std::string> names;
  reg.RegEnumerateKey(filters, names);
  EXPECT_EQ(names, (std::vector<std::string>{"", "2"}));
  const std::pair<const char*, const char*> made[] = {
      {"Name", "Default Text Filter"}, {"Type", "2"}, {"IPCScriptId", ""}, {"IPCScriptPortId", ""}};
  for (const auto& [name, text] : made) EXPECT_EQ(reg.Registry_Get(filters + "2", name, "<missing>"), text) << name;
  EXPECT_EQ(reg.Registry_Get(filters + "2\\Settings", "FilterId", ""), "2");

  // Both added in one change, into an empty filter list.
  ASSERT_EQ(reg.hive().applyEdits({platform::RegEdit::deleteKeyTree(filters + "2")}), 0);
  r.DoMD = true;
  r.TextFilterID = 5;
  ASSERT_EQ(writer.Save("Cam1", r), 0);
  reg.RegEnumerateKey(filters, names);
  EXPECT_EQ(names, (std::vector<std::string>{"", "1", "2"}));
  EXPECT_EQ(reg.Registry_Get(filters + "1", "Type", ""), "1");
  EXPECT_EQ(reg.Registry_Get(filters + "2", "Type", ""), "2");
  EXPECT_EQ(reg.Registry_Get(filters + "2\\Settings", "FilterId", ""), "5");
}

TEST_F(SourceKeyWriterTest, AFailedSaveChangesNothing) {
  SourceRecord a = NewSourceRecord("Cam1", 1);
  SourceRecord b = NewSourceRecord("Cam2", 2);
  ASSERT_EQ(writer.Save("", a), 0);
  ASSERT_EQ(writer.Save("", b), 0);
  addEngineValues("Cam1");
  const std::string before = exported("Cam1") + exported("Cam2");
  HiveChanges changes(hivePath());
  a.Name = "cam2";  // held by the other source
  EXPECT_NE(writer.Save("Cam1", a), 0);
  a.Name = "";
  EXPECT_NE(writer.Save("Cam1", a), 0);
  a.Name = "A\\B";
  EXPECT_NE(writer.Save("Cam1", a), 0);
  EXPECT_EQ(changes.count(), 0);
  EXPECT_EQ(exported("Cam1") + exported("Cam2"), before);
}

TEST_F(SourceKeyWriterTest, DeleteNeverTakesTheSrcKey) {
  ASSERT_EQ(writer.Save("", NewSourceRecord("Cam1", 1)), 0);
  addEngineValues("Cam1");
  for (const char* name : {"", "\\", "Cam1\\Filters", "..\\Cam1"}) EXPECT_NE(writer.Delete(name), 0) << name;
  EXPECT_NE(exported("Cam1"), "<none>");
  EXPECT_EQ(reg.Registry_Get(kSrc + "Cam1\\Filters\\1", "Type", ""), "1");
  // A key that is not there: nothing to do.
  HiveChanges changes(hivePath());
  EXPECT_EQ(writer.Delete("Never"), 0);
  EXPECT_EQ(changes.count(), 0);
  EXPECT_EQ(writer.Delete("cam1"), 0);
  EXPECT_EQ(exported("Cam1"), "<none>");
  EXPECT_TRUE(reg.keyExists(kSrc));
}

TEST_F(SourceKeyWriterTest, NamesAreCheckedAgainstTheTableAndTheKeys) {
  SourceTable table;
  table.reset(2);
  table[1] = NewSourceRecord("Cam1", 1);
  table[2] = NewSourceRecord("Kassa", 5);
  ASSERT_EQ(writer.Save("", table[1]), 0);
  ASSERT_EQ(writer.Save("", table[2]), 0);
  // A key whose source did not load is still held.
  reg.Registry_Set(kSrc + "Hidden", "SrcID", "9");
  const SourceNames names(table, reg);
  struct Case {
    std::string typed;
    int32_t index;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"Gate", 1, true},
      {"cam1", 1, true},  // its own name in another case
      {"CAM1", 2, false},
      {"kassa", 1, false},
      {"HIDDEN", 1, false},
      {"", 1, false},
      {".", 1, false},
      {"...", 1, false},
      {".a.", 1, true},
      {"a\\b", 1, false},
      {"a/b", 1, false},
      {"a:b", 1, false},
      {std::string("a\x01"), 1, false},
      {std::string("a\x7F"), 1, false},
      {"P\xC3\xBC"
       "ha",
       1, true},
      {"\xE4\xB8\xAD", 1, false},
      {std::string(254, 'n'), 1, true},
      {std::string(255, 'n'), 1, false},
  };
  for (const auto& c : cases) {
    const auto check = names.check(c.typed, c.index);
    EXPECT_EQ(check.problem.empty(), c.ok) << c.typed << ": " << check.problem;
  }
  EXPECT_EQ(names
                .check("P\xC3\xBC"
                       "ha",
                       1)
                .name,
            "P\xFC"
            "ha");
  EXPECT_EQ(names.check("kassa", 1).problem, "Another source is already named kassa.");
  EXPECT_EQ(names.check("", 1).problem, "Enter a name for the source.");
}

TEST_F(SourceKeyWriterTest, NewNamesAndIdsAreFree) {
  SourceTable table;
  table.reset(2);
  table[1] = NewSourceRecord("Source1", 4);
  table[2] = NewSourceRecord("Cam", 2);
  ASSERT_EQ(writer.Save("", table[1]), 0);
  reg.Registry_Set(kSrc + "source2", "SrcID", "11");
  reg.Registry_Set(kSrc + "Odd", "SrcID", "70000");  // read as 0, as the loader reads it
  {
    const SourceNames names(table, reg);
    EXPECT_EQ(names.newName(), "Source3");
    EXPECT_EQ(names.newSrcID(), 12);
  }
  // A second New before any Apply takes neither the name nor the id again.
  table.append(NewSourceRecord("Source3", 12));
  {
    const SourceNames names(table, reg);
    EXPECT_EQ(names.newName(), "Source4");
    EXPECT_EQ(names.newSrcID(), 13);
  }
  // At the top of the range the lowest free id is taken; none free: -1.
  table[2].SrcID = 30000;
  EXPECT_EQ(SourceNames(table, reg).newSrcID(), 1);
  SourceTable full;
  full.reset(30000);
  for (int32_t i = 1; i <= 30000; ++i) full[i].SrcID = static_cast<int16_t>(i);
  EXPECT_EQ(SourceNames(full, reg).newSrcID(), -1);
  // With no source at all: Source1 and id 1.
  ScratchFolder empty;
  RegUtils none(std::filesystem::path(empty.file("registry.hive")));
  EXPECT_EQ(SourceNames(SourceTable(), none).newName(), "Source1");
  EXPECT_EQ(SourceNames(SourceTable(), none).newSrcID(), 1);
}

TEST(SourceNamesTest, DefaultDataPathFollowsTheName) {
  EXPECT_EQ(SourceNames::defaultDataPath("/home/v", "Cam 1"), "/home/v/Data/Cam 1/");
  EXPECT_EQ(SourceNames::defaultDataPath("/home/v", "a.b/c\\d:e?f*g"), "/home/v/Data/abcdefg/");
  EXPECT_EQ(SourceNames::defaultDataPath("/home/v", ""), "/home/v/Data//");
}

}  // namespace
}  // namespace varnel::testing
