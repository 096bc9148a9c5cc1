/*
 * Checks the conversion between a source record and the texts and list positions its window shows,
 * without the window. ShowSourceFields turns a record into fields and may correct the record while
 * doing so; StoreSourceFields takes edited fields back into a record and returns an empty text on
 * success. Most tests start from one sample record, show it, change some fields, store them and
 * compare the result. Numbers that cannot be used are replaced by a fallback, while a text that
 * does not fit the code page refuses the whole store.
 */
#include "server/windows/SourceFields.h"

#include <gtest/gtest.h>

#include <functional>

namespace varnel {
namespace {

// A record whose address, path and schedule differ from those of a new one, so that a whole-record
// comparison notices if one of them is lost or reset.
SourceRecord sample() {
  SourceRecord r = NewSourceRecord("Kassa 1", 7);
  r.Address = "10.0.0.5";
  r.DBPath = "/srv/data/kassa";
  r.Schedule = std::string(1, 'x');
  return r;
}

TEST(SourceFieldsTest, NewRecordHasTheWindowsDefaults) {
  const SourceRecord r = NewSourceRecord("Source3", 4);
  EXPECT_EQ(r.Name, "Source3");
  EXPECT_EQ(r.SrcID, 4);
  EXPECT_EQ(r.Address, "127.0.0.1");
  EXPECT_EQ(r.Port, 80);
  EXPECT_EQ(r.Url, "axis-cgi/mjpg/video.cgi?compression=25&resolution=640x480&fps=1 HTTP/1.0");
  EXPECT_EQ(r.ViewInterval, 250);
  EXPECT_TRUE(r.Streaming);
  EXPECT_FALSE(r.DoSave);
  EXPECT_EQ(r.DBPath, "");
  EXPECT_EQ(r.SaveInterval, 500);
  EXPECT_EQ(r.FileLimitValue, 600);
  EXPECT_EQ(r.FileLimitType, 0);
  EXPECT_EQ(r.PreAllocationBlock, 600);
  EXPECT_TRUE(r.DoMD);
  EXPECT_EQ(r.MDType, 1);
  EXPECT_EQ(r.MDCompression, 8);
  EXPECT_TRUE(r.MDFullArea);
  EXPECT_EQ(r.MDWidth, 100);
  EXPECT_EQ(r.MDHeight, 100);
  EXPECT_EQ(r.MDTrigger, 1);
  EXPECT_EQ(r.MDNoise, 1);
  EXPECT_EQ(r.TextFilterID, 0);
  EXPECT_EQ(r.Schedule, "");
}

TEST(SourceFieldsTest, ShowAndStoreRoundTrip) {
  SourceRecord r = sample();
  r.TextFilterID = 3;
  // Fields hold list positions, not stored values. Compression 2, 4 and 8 sit at positions 1, 2
  // and 3, listed as x4, x16 and x64. Text filters are numbered from 1, so filter 3 is at position
  // 2. The 6 is the number of filters, and the last argument is the path shown when the record has
  // none.
  SourceFields f = ShowSourceFields(r, 6, "/default/");
  EXPECT_EQ(f.Name, "Kassa 1");
  EXPECT_EQ(f.DBPath, "/srv/data/kassa");
  EXPECT_EQ(f.MDCompression, 3);
  EXPECT_EQ(f.TextFilterID, 2);
  EXPECT_EQ(f.MDType, 1);
  // Copied after the showing, which may itself have changed r, so the comparison covers the store
  // alone.
  SourceRecord back = r;
  EXPECT_EQ(StoreSourceFields(f, back), "");
  EXPECT_EQ(back, r);
}

TEST(SourceFieldsTest, ShownForms) {
  struct Case {
    const char* what;
    std::function<void(SourceRecord&)> set;
    // The check gets the record as well as the fields because showing can change it.
    std::function<void(const SourceFields&, const SourceRecord&)> expect;
  };
  // Stored values without an entry of their own still have to select one: compression 3 shows as
  // x64, limit type 2 as MB.
  const std::vector<Case> cases = {
      {"compression 3 shows x64", [](SourceRecord& r) { r.MDCompression = 3; },
       [](const SourceFields& f, const SourceRecord&) { EXPECT_EQ(f.MDCompression, 3); }},
      {"compression 2 shows x4", [](SourceRecord& r) { r.MDCompression = 2; },
       [](const SourceFields& f, const SourceRecord&) { EXPECT_EQ(f.MDCompression, 1); }},
      {"text filter 0 becomes 1 at once", [](SourceRecord& r) { r.TextFilterID = 0; },
       [](const SourceFields& f, const SourceRecord& r) {
         EXPECT_EQ(f.TextFilterID, 0);
         // The record is corrected by the showing itself, before anything is stored, so that it
         // agrees with the first filter on display.
         EXPECT_EQ(r.TextFilterID, 1);
       }},
      {"text filter 7 of 6 becomes 1", [](SourceRecord& r) { r.TextFilterID = 7; },
       [](const SourceFields& f, const SourceRecord& r) { EXPECT_EQ(r.TextFilterID, 1); }},
      {"empty path shows the default", [](SourceRecord& r) { r.DBPath = ""; },
       [](const SourceFields& f, const SourceRecord&) { EXPECT_EQ(f.DBPath, "/default/"); }},
      {"limit type 2 shows MB", [](SourceRecord& r) { r.FileLimitType = 2; },
       [](const SourceFields& f, const SourceRecord&) { EXPECT_EQ(f.FileLimitType, 0); }},
      {"type 0 shows Absolute", [](SourceRecord& r) { r.MDType = 0; },
       [](const SourceFields& f, const SourceRecord&) { EXPECT_EQ(f.MDType, 0); }},
      {"code page bytes show as characters",
       [](SourceRecord& r) {
         // The code page byte FC has to be shown as the two UTF-8 bytes C3 BC.
         r.Address =
             "P\xFC"
             "ha";
       },
       [](const SourceFields& f, const SourceRecord&) { EXPECT_EQ(f.Address, "P\xC3\xBCha"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SourceRecord r = sample();
    c.set(r);
    const SourceFields f = ShowSourceFields(r, 6, "/default/");
    c.expect(f, r);
  }
}

TEST(SourceFieldsTest, StoredNumbersTakeTheWindowsFallbacks) {
  using Text = std::string SourceFields::*;
  struct Case {
    // A pointer to member, so that each row can name the one field it types into.
    Text field;
    std::string typed;
    std::function<int32_t(const SourceRecord&)> stored;
    int32_t expected;
  };
  // A number out of range is replaced, not moved to the nearest limit: port 65536 gives 80 and a
  // save interval of 60001 gives 500. Spaces around a number are ignored. The fallback need not be
  // the value of a new record: an empty block size gives 1 where a new record has 600, and noise
  // 101 gives 5 where it has 1.
  const std::vector<Case> cases = {
      {&SourceFields::ViewInterval, "5", [](const SourceRecord& r) { return r.ViewInterval; }, 250},  // not 10
      {&SourceFields::ViewInterval, "60000", [](const SourceRecord& r) { return r.ViewInterval; }, 60000},
      {&SourceFields::Port, "abc", [](const SourceRecord& r) { return r.Port; }, 80},
      {&SourceFields::Port, "65536", [](const SourceRecord& r) { return r.Port; }, 80},
      {&SourceFields::Port, " 0 ", [](const SourceRecord& r) { return r.Port; }, 0},
      {&SourceFields::SaveInterval, "60001", [](const SourceRecord& r) { return r.SaveInterval; }, 500},
      {&SourceFields::FileLimitValue, "0", [](const SourceRecord& r) { return r.FileLimitValue; }, 600},
      {&SourceFields::FileLimitValue, "1999", [](const SourceRecord& r) { return r.FileLimitValue; }, 1999},
      {&SourceFields::PreAllocationBlock, "", [](const SourceRecord& r) { return r.PreAllocationBlock; }, 1},
      {&SourceFields::PreAllocationBlock, "0", [](const SourceRecord& r) { return r.PreAllocationBlock; }, 0},
      {&SourceFields::MDTrigger, "0", [](const SourceRecord& r) { return r.MDTrigger; }, 1},
      {&SourceFields::MDTrigger, "100", [](const SourceRecord& r) { return r.MDTrigger; }, 100},
      {&SourceFields::MDNoise, "0", [](const SourceRecord& r) { return r.MDNoise; }, 0},
      {&SourceFields::MDNoise, "101", [](const SourceRecord& r) { return r.MDNoise; }, 5},
      {&SourceFields::MDLeft, "x", [](const SourceRecord& r) { return r.MDLeft; }, 0},
      {&SourceFields::MDTop, "100", [](const SourceRecord& r) { return r.MDTop; }, 100},
      {&SourceFields::MDWidth, "-1", [](const SourceRecord& r) { return r.MDWidth; }, 100},
      {&SourceFields::MDHeight, "0", [](const SourceRecord& r) { return r.MDHeight; }, 0},
  };
  for (const auto& c : cases) {
    // A fresh record for each row, so one typed value cannot affect the next.
    SourceRecord r = sample();
    SourceFields f = ShowSourceFields(r, 6, "/default/");
    f.*c.field = c.typed;
    ASSERT_EQ(StoreSourceFields(f, r), "");
    EXPECT_EQ(c.stored(r), c.expected) << "typed '" << c.typed << "'";
    // Neither the name nor the number may change when the other fields are stored.
    EXPECT_EQ(r.Name, "Kassa 1");
    EXPECT_EQ(r.SrcID, 7);
  }
}

TEST(SourceFieldsTest, StoredListsFlagsAndTexts) {
  SourceRecord r = sample();
  SourceFields f = ShowSourceFields(r, 6, "/default/");
  f.MDCompression = 2;  // x16
  // Position 4 is filter 5, as the numbers start at 1.
  f.TextFilterID = 4;
  f.FileLimitType = 1;
  f.MDType = 0;
  f.Streaming = false;
  f.DoSave = true;
  f.DoMD = false;
  f.MDFullArea = false;
  // Texts keep their outer spaces, unlike the numbers.
  f.Url = std::string(" /a b?c ");
  f.DBPath = std::string("/d/\xC3\xBC/");
  ASSERT_EQ(StoreSourceFields(f, r), "");
  EXPECT_EQ(r.MDCompression, 4);
  EXPECT_EQ(r.TextFilterID, 5);
  EXPECT_EQ(r.FileLimitType, 1);
  EXPECT_EQ(r.MDType, 0);
  EXPECT_FALSE(r.Streaming);
  EXPECT_TRUE(r.DoSave);
  EXPECT_FALSE(r.DoMD);
  EXPECT_FALSE(r.MDFullArea);
  EXPECT_EQ(r.Url, " /a b?c ");
  EXPECT_EQ(r.DBPath, "/d/\xFC/");
}

TEST(SourceFieldsTest, TextsOutsideTheCodePageStoreNothing) {
  SourceRecord r = sample();
  SourceFields f = ShowSourceFields(r, 6, "/default/");
  f.Port = "81";
  f.Url = "/snapshot\xE2\x82\xAC";  // the euro sign is in the code page
  EXPECT_EQ(StoreSourceFields(f, r), "");
  // The three UTF-8 bytes of the euro sign become the single byte 80.
  EXPECT_EQ(r.Url, "/snapshot\x80");
  // A valid change beside the refused path: if fields were stored one by one before the check, the
  // port would already be 82 and the comparison with the earlier record would fail.
  f.Port = "82";
  f.DBPath = "/data/\xE4\xB8\xAD";  // a CJK character is not
  const SourceRecord before = r;
  EXPECT_NE(StoreSourceFields(f, r), "");
  EXPECT_EQ(r, before);
}

}  // namespace
}  // namespace varnel
