// The control's configuration from the registry, its Set members and the
// life of an element without a camera.
#include <gtest/gtest.h>

#include "common/ByteStrings.h"
#include "common/RegUtils.h"
#include "common/StringHelpers.h"
#include "flowrec/tests/FlowrecTestSupport.h"

namespace varnel {
namespace {

using testing::ControlHarness;

// The harness's registry values are cleared and the element is only initialised, not prepared, so
// each getter shows its own fallback. The key read is the root, then Src\, then the source name
// and a closing backslash; the root must therefore bring its own trailing backslash.
TEST(FlowrecConfigTest, EmptySourceKeyGivesTheDefaults) {
  ControlHarness h;
  h.reg.clear();
  h.rec->InitEngineFromReg("Cam1", "Software\\Brenvik\\Varnel2\\");
  EXPECT_EQ(h.keysRead.front(), "Software\\Brenvik\\Varnel2\\Src\\Cam1\\");
  EXPECT_EQ(h.rec->SourceName(), "Cam1");
  EXPECT_EQ(h.rec->GetUrl(), "");
  EXPECT_EQ(h.rec->GetStreaming(), "True");
  EXPECT_FALSE(h.rec->DoSave());
  EXPECT_EQ(h.rec->GetSaveInterval(), 500);
  EXPECT_EQ(h.rec->GetViewInterval(), 500);
  EXPECT_EQ(h.rec->GetPreAllocationSize(), 1);
  EXPECT_EQ(h.rec->GetFileSizeLimit(), 10);
  EXPECT_EQ(h.rec->GetFileLimitType(), 0);
  EXPECT_EQ(h.rec->GetSrcID(), 0);
  EXPECT_EQ(h.rec->GetPort(), 80);
  EXPECT_EQ(h.rec->GetAddress(), "");
  EXPECT_EQ(h.rec->recordingFiles().fileTime(), 0.0);
  // Days count from 1 to 7. With no schedule stored, each day still gets one entry, in mode 1.
  for (int day = 1; day <= 7; ++day) {
    ASSERT_EQ(h.rec->schedule().day(day).size(), 1u);
    EXPECT_EQ(h.rec->schedule().day(day)[0].mode, 1);
  }
  EXPECT_TRUE(h.rec->IsFree());
}

// A rejected number is replaced by a fallback, not moved to the nearest bound: SaveInterval 9
// becomes 500, not 10. The upper bounds differ by value: 60000 passes for SaveInterval while 60001
// fails for ViewInterval. For FileLimitValue the fallback on a bad number (600 for 2000) is not
// the 10 used when the value is absent.
TEST(FlowrecConfigTest, NumbersOutsideTheirRangeTakeTheFallback) {
  struct Case {
    std::string name, value;
    // Every getter is widened to int64_t so that one table serves them all; the Streaming text is
    // first compared with "True" and so gives 1 or 0.
    std::function<int64_t(Flowrec&)> get;
    int64_t expected;
  } cases[] = {
      {"SaveInterval", "9", [](Flowrec& f) { return f.GetSaveInterval(); }, 500},
      {"SaveInterval", "abc", [](Flowrec& f) { return f.GetSaveInterval(); }, 500},
      {"SaveInterval", "60000", [](Flowrec& f) { return f.GetSaveInterval(); }, 60000},
      {"ViewInterval", "60001", [](Flowrec& f) { return f.GetViewInterval(); }, 500},
      {"FileLimitValue", "2000", [](Flowrec& f) { return f.GetFileSizeLimit(); }, 600},
      {"FileLimitValue", "1999", [](Flowrec& f) { return f.GetFileSizeLimit(); }, 1999},
      {"Port", "65536", [](Flowrec& f) { return f.GetPort(); }, 80},
      {"Port", "8080", [](Flowrec& f) { return f.GetPort(); }, 8080},
      {"SrcID", "30001", [](Flowrec& f) { return f.GetSrcID(); }, 0},
      {"PreAllocationBlock", "1000", [](Flowrec& f) { return f.GetPreAllocationSize(); }, 1},
      {"FileLimitType", "2", [](Flowrec& f) { return f.GetFileLimitType(); }, 0},
      {"Streaming", "true", [](Flowrec& f) { return f.GetStreaming() == "True"; }, 0},
      {"Streaming", "1", [](Flowrec& f) { return f.GetStreaming() == "True"; }, 1},
      {"DoSave", "", [](Flowrec& f) { return f.DoSave(); }, 1},
      {"DoSave", "0", [](Flowrec& f) { return f.DoSave(); }, 0},
  };
  // A new harness per case keeps one stored value from reaching the next.
  for (const auto& c : cases) {
    ControlHarness h;
    h.reg[c.name] = c.value;
    h.rec->InitEngineFromReg("Cam", "Root\\");
    EXPECT_EQ(c.get(*h.rec), c.expected) << c.name << "=" << c.value;
  }
}

// FileTime is stored as the hex text of a double's eight bytes, 16 digits. One digit more, a
// single byte or text that is not hex yields 0 instead of a partly read time.
TEST(FlowrecConfigTest, FileTimeNeedsExactlyEightBytes) {
  const double t = 46000.5;
  struct Case {
    std::string text;
    double expected;
  } cases[] = {{StrToHex(DoubleToChars(t)), t}, {StrToHex(DoubleToChars(t)) + "0", 0}, {"00", 0}, {"zz", 0}};
  for (const auto& c : cases) {
    ControlHarness h;
    h.reg["FileTime"] = c.text;
    h.rec->InitEngineFromReg("Cam", "Root\\");
    EXPECT_EQ(h.rec->recordingFiles().fileTime(), c.expected) << c.text;
  }
}

// A refused value leaves the member as it was. The refused calls mostly come first, while the
// default still stands: 1000 leaves the file size limit at 10, then 999 is taken. This bound is
// tighter than the registry's, where 1999 passes.
TEST(FlowrecConfigTest, SetMembersKeepTheirRanges) {
  ControlHarness h;
  Flowrec& f = *h.rec;
  f.SetFileSizeLimit(1000);
  EXPECT_EQ(f.GetFileSizeLimit(), 10);
  f.SetFileSizeLimit(999);
  EXPECT_EQ(f.GetFileSizeLimit(), 999);
  f.SetViewIterval(60001);
  EXPECT_EQ(f.GetViewInterval(), 500);
  f.SetViewIterval(10);
  EXPECT_EQ(f.GetViewInterval(), 10);
  f.SetSaveIterval(9);
  EXPECT_EQ(f.GetSaveInterval(), 500);
  f.SetPreAllocationSize(-1);
  EXPECT_EQ(f.GetPreAllocationSize(), 1);
  f.SetFileLimitType(2);
  EXPECT_EQ(f.GetFileLimitType(), 0);
  f.SetFileLimitType(1);
  EXPECT_EQ(f.GetFileLimitType(), 1);
  f.SetPort(-5);
  EXPECT_EQ(f.GetPort(), -5);
  f.SetStreaming(false);
  EXPECT_EQ(f.GetStreaming(), "False");
  EXPECT_EQ(f.FramesBuffered(), f.GetBufferedFrameCount());
}

// With saving on, the poll interval is the smaller of the save and view intervals: 200 and 1000
// give 200, 2000 and 1000 give 1000. With saving off the save interval is ignored, so 200 and 1000
// give 1000.
TEST(FlowrecConfigTest, PollIntervalFollowsSavingAndTheViewInterval) {
  struct Case {
    std::string doSave, save, view;
    int32_t expected;
  } cases[] = {{"1", "200", "1000", 200}, {"0", "200", "1000", 1000}, {"1", "2000", "1000", 1000}};
  for (const auto& c : cases) {
    ControlHarness h;
    h.reg["DoSave"] = c.doSave;
    h.reg["SaveInterval"] = c.save;
    h.reg["ViewInterval"] = c.view;
    h.rec->InitEngineFromReg("Cam", "Root\\");
    // Reading the configuration leaves the element free; it counts as taken from here until
    // ReleaseNGN.
    h.rec->PrepareEngine();
    EXPECT_EQ(h.rec->pollInterval(), c.expected);
    EXPECT_FALSE(h.rec->IsFree());
    h.rec->ReleaseNGN();
  }
}

TEST(FlowrecConfigTest, ReleaseOfAnElementThatNeverConnected) {
  ControlHarness h;
  h.rec->InitEngineFromReg("Cam", "Root\\");
  h.rec->PrepareEngine();
  EXPECT_TRUE(h.written.count("File"));  // a new recording was named
  h.rec->ReleaseNGN();
  EXPECT_TRUE(h.logged("Released."));
  EXPECT_TRUE(h.rec->IsFree());
  EXPECT_EQ(h.rec->connState(), Flowrec::kIdle);
  // Both start with leftover values, so the checks below prove that GetData resets its outputs
  // even when it has nothing to return.
  uint8_t type = 9;
  std::string data = "x";
  EXPECT_EQ(h.rec->GetData(type, data), 0);
  EXPECT_EQ(type, 0);
  EXPECT_EQ(data, "");
  EXPECT_EQ(h.rec->GetMotionPerc(), 0);
  EXPECT_EQ(h.rec->ForcedSave(), -1);  // saving off
}

// Without injected access the control reads and writes the registry hive.
TEST(FlowrecConfigTest, ReadsAndWritesTheRegistryHive) {
  // The harness only lends its folder here; the control under test is built directly further down.
  ControlHarness h;
  const auto hive = h.dir / "registry.hive";
  ::setenv("VARNEL_REGISTRY", hive.c_str(), 1);
  {
    // The writer's scope ends before the control is created, so the settings can reach it only
    // through the hive.
    RegUtils reg;
    const std::string key = "Software\\Brenvik\\Varnel2\\Src\\Cam7\\";
    ASSERT_EQ(reg.Registry_Set(key, "Port", "8081"), 0);
    ASSERT_EQ(reg.Registry_Set(key, "DBPath", h.dir.string() + "/"), 0);
    ASSERT_EQ(reg.Registry_Set(key, "Url", "cam.mjpg"), 0);
  }
  Flowrec f;
  f.InitEngineFromReg("Cam7", "Software\\Brenvik\\Varnel2\\");
  EXPECT_EQ(f.GetPort(), 8081);
  EXPECT_EQ(f.GetUrl(), "cam.mjpg");
  f.PrepareEngine();  // names a new recording in the hive
  // A separate reader, opened after PrepareEngine, checks what the control itself stored.
  RegUtils reg;
  EXPECT_EQ(reg.Registry_Get("Software\\Brenvik\\Varnel2\\Src\\Cam7\\", "File", ""), f.FileName());
  // Sixteen hex digits are the eight bytes that reading FileTime back requires.
  EXPECT_EQ(reg.Registry_Get("Software\\Brenvik\\Varnel2\\Src\\Cam7\\", "FileTime", "").size(), 16u);
  f.ReleaseNGN();
  ::unsetenv("VARNEL_REGISTRY");
}

}  // namespace
}  // namespace varnel
