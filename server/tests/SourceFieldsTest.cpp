/*
 * Checks the two conversions between a SourceRecord and the SourceFields that are edited in its
 * place. ShowSourceFields turns a record into texts and list positions and may correct the record
 * on the way; StoreSourceFields turns the fields back and returns an empty string on success. The
 * tables run each row on a fresh sample record. Record texts use a single-byte code page and field
 * texts UTF-8, so ü is FC on one side and C3 BC on the other.
 */
#include "server/SourceFields.h"

#include <gtest/gtest.h>

#include <functional>

namespace varnel {
namespace {

// The path is filled in because ShowSourceFields replaces an empty one with its default folder,
// which a later store would then write into the record.
SourceRecord sample() {
  SourceRecord r = NewSourceRecord("Kassa 1", 7);
  r.Address = "10.0.0.5";
  r.DBPath = "/srv/data/kassa";
  r.Schedule = "x";
  return r;
}

// An empty DBPath and a TextFilterID of 0 are the raw state of a new record; ShowSourceFields
// displays the default folder for the first and changes the second to 1.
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
  // Filter numbers start at 1 and list positions at 0, so filter 3 must show as position 2.
  r.TextFilterID = 3;
  SourceFields f = ShowSourceFields(r, 6, "/default/");
  EXPECT_EQ(f.Name, "Kassa 1");
  EXPECT_EQ(f.DBPath, "/srv/data/kassa");
  EXPECT_EQ(f.MDCompression, 3);
  EXPECT_EQ(f.TextFilterID, 2);
  EXPECT_EQ(f.MDType, 1);
  // The copy is taken after showing, because showing may rewrite TextFilterID in r; storing
  // unedited fields must then leave the copy equal to r.
  SourceRecord back = r;
  EXPECT_EQ(StoreSourceFields(f, back), "");
  EXPECT_EQ(back, r);
}

TEST(SourceFieldsTest, ShownForms) {
  // expect receives the record as well as the fields, since some rows check what showing wrote
  // back into the record.
  struct Case {
    const char* what;
    std::function<void(SourceRecord&)> set;
    std::function<void(const SourceFields&, const SourceRecord&)> expect;
  };
  // A stored compression of 2 is position 1, but 3, which is no power of two, shows as position 3,
  // just as 8 does. A file limit type of 2 shows as position 0.
  const std::vector<Case> cases = {
      {"compression 3 shows x64", [](SourceRecord& r) { r.MDCompression = 3; },
       [](const SourceFields& f, const SourceRecord&) { EXPECT_EQ(f.MDCompression, 3); }},
      {"compression 2 shows x4", [](SourceRecord& r) { r.MDCompression = 2; },
       [](const SourceFields& f, const SourceRecord&) { EXPECT_EQ(f.MDCompression, 1); }},
      {"text filter 0 becomes 1 at once", [](SourceRecord& r) { r.TextFilterID = 0; },
       [](const SourceFields& f, const SourceRecord& r) {
         EXPECT_EQ(f.TextFilterID, 0);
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
      {"code page bytes show as characters", [](SourceRecord& r) { r.Address = "P\xFC" "ha"; },
       [](const SourceFields& f, const SourceRecord&) { EXPECT_EQ(f.Address, "P\xC3\xBCha"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SourceRecord r = sample();
    c.set(r);
    // 6 is the number of text filters, so valid filter numbers here run from 1 to 6.
    const SourceFields f = ShowSourceFields(r, 6, "/default/");
    c.expect(f, r);
  }
}

TEST(SourceFieldsTest, StoredNumbersTakeTheWindowsFallbacks) {
  struct Case {
    const char* what;
    std::function<void(SourceFields&)> type;
    std::function<void(const SourceRecord&)> expect;
  };
  // A number that is unreadable or out of range is replaced by a fixed fallback and not pulled to
  // the nearest limit: port 65536 gives 80. The fallback can differ from a new record's value:
  // noise 101 gives 5 where a new record has 1, and an empty pre-allocation gives 1 where a new
  // record has 600. Zero is accepted for noise and height but not for the trigger or the file
  // limit.
  const std::vector<Case> cases = {
      {"view interval 5 is 250, not 10", [](SourceFields& f) { f.ViewInterval = "5"; },
       [](const SourceRecord& r) { EXPECT_EQ(r.ViewInterval, 250); }},
      {"port abc is 80", [](SourceFields& f) { f.Port = "abc"; }, [](const SourceRecord& r) { EXPECT_EQ(r.Port, 80); }},
      {"port 65536 is 80", [](SourceFields& f) { f.Port = "65536"; },
       [](const SourceRecord& r) { EXPECT_EQ(r.Port, 80); }},
      {"save interval 60001 is 500", [](SourceFields& f) { f.SaveInterval = "60001"; },
       [](const SourceRecord& r) { EXPECT_EQ(r.SaveInterval, 500); }},
      {"file limit 0 is 600", [](SourceFields& f) { f.FileLimitValue = "0"; },
       [](const SourceRecord& r) { EXPECT_EQ(r.FileLimitValue, 600); }},
      {"file limit 1999 kept", [](SourceFields& f) { f.FileLimitValue = "1999"; },
       [](const SourceRecord& r) { EXPECT_EQ(r.FileLimitValue, 1999); }},
      {"pre-allocation empty is 1", [](SourceFields& f) { f.PreAllocationBlock = ""; },
       [](const SourceRecord& r) { EXPECT_EQ(r.PreAllocationBlock, 1); }},
      {"trigger 0 is 1", [](SourceFields& f) { f.MDTrigger = "0"; },
       [](const SourceRecord& r) { EXPECT_EQ(r.MDTrigger, 1); }},
      {"noise 0 is 0", [](SourceFields& f) { f.MDNoise = "0"; }, [](const SourceRecord& r) { EXPECT_EQ(r.MDNoise, 0); }},
      {"noise 101 is 5", [](SourceFields& f) { f.MDNoise = "101"; },
       [](const SourceRecord& r) { EXPECT_EQ(r.MDNoise, 5); }},
      {"left x is 0, width -1 is 100", [](SourceFields& f) { f.MDLeft = "x"; f.MDWidth = "-1"; },
       [](const SourceRecord& r) { EXPECT_EQ(r.MDLeft, 0); EXPECT_EQ(r.MDWidth, 100); }},
      {"top 100, height 0 kept", [](SourceFields& f) { f.MDTop = "100"; f.MDHeight = "0"; },
       [](const SourceRecord& r) { EXPECT_EQ(r.MDTop, 100); EXPECT_EQ(r.MDHeight, 0); }},
      {"compression positions are powers of two", [](SourceFields& f) { f.MDCompression = 2; },
       [](const SourceRecord& r) { EXPECT_EQ(r.MDCompression, 4); }},
      {"text filter position 4 is filter 5", [](SourceFields& f) { f.TextFilterID = 4; },
       [](const SourceRecord& r) { EXPECT_EQ(r.TextFilterID, 5); }},
      {"unit Hours", [](SourceFields& f) { f.FileLimitType = 1; },
       [](const SourceRecord& r) { EXPECT_EQ(r.FileLimitType, 1); }},
      {"flags", [](SourceFields& f) { f.Streaming = false; f.DoSave = true; f.DoMD = false; f.MDFullArea = false; },
       [](const SourceRecord& r) {
         // A new record has the opposite value in all four flags, so each check fails if its flag
         // was not copied.
         EXPECT_FALSE(r.Streaming);
         EXPECT_TRUE(r.DoSave);
         EXPECT_FALSE(r.DoMD);
         EXPECT_FALSE(r.MDFullArea);
       }},
      {"texts as typed, in the code page", [](SourceFields& f) { f.Url = " /a b?c "; f.DBPath = "/d/\xC3\xBC/"; },
       [](const SourceRecord& r) { EXPECT_EQ(r.Url, " /a b?c "); EXPECT_EQ(r.DBPath, "/d/\xFC/"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SourceRecord r = sample();
    SourceFields f = ShowSourceFields(r, 6, "/default/");
    c.type(f);
    ASSERT_EQ(StoreSourceFields(f, r), "");
    c.expect(r);
    EXPECT_EQ(r.Name, "Kassa 1");
    EXPECT_EQ(r.SrcID, 7);
  }
}

TEST(SourceFieldsTest, TextsOutsideTheCodePageStoreNothing) {
  SourceRecord r = sample();
  SourceFields f = ShowSourceFields(r, 6, "/default/");
  f.Port = "81";
  f.Url = "/snapshot\xE2\x82\xAC";  // the euro sign is in the code page
  EXPECT_EQ(StoreSourceFields(f, r), "");
  EXPECT_EQ(r.Url, "/snapshot\x80");
  // Port 82 is valid by itself and shows that a store is all or nothing: when the path is refused,
  // the port must stay at 81.
  f.Port = "82";
  f.DBPath = "/data/\xE4\xB8\xAD";  // a CJK character is not
  const SourceRecord before = r;
  EXPECT_NE(StoreSourceFields(f, r), "");
  EXPECT_EQ(r, before);
}

}  // namespace
}  // namespace varnel
