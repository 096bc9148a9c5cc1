// The control records a fake camera on loopback into recording files; an
// independent reader checks what landed on disk against what was served.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "flowrec/tests/FlowrecTestSupport.h"
#include "flowrec/tests/RecordingReader.h"
#include "tools/fakecam/FakeCamera.h"

namespace varnel {
namespace {

using testing::ControlHarness;
using testing::Recording;
using tools::FakeCamera;

// Recordings of a folder in name (= time) order.
std::vector<std::string> recordings(const std::filesystem::path& dir) {
  std::vector<std::string> bases;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.path().extension() == ".id2") bases.push_back((dir / e.path().stem()).string());
  std::sort(bases.begin(), bases.end());
  return bases;
}

struct SavedFrame {
  std::string data;
  int type;
  int64_t stamp;  // date * 1e9 + time, comparable
};

std::vector<SavedFrame> framesOnDisk(const std::filesystem::path& dir) {
  std::vector<SavedFrame> out;
  for (const auto& base : recordings(dir)) {
    const Recording rec(base);
    for (int32_t r = 0; r <= rec.lastFrame(); ++r) {
      const auto idx = rec.record(static_cast<size_t>(r));
      if (idx.pos < 1) continue;
      out.push_back(
          {rec.frame(static_cast<size_t>(r)), idx.type, static_cast<int64_t>(idx.date) * 1000000000 + idx.time});
    }
  }
  return out;
}

class RecordingEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(cam.start());
    h.reg["Address"] = "127.0.0.1";
    h.reg["Port"] = std::to_string(cam.port());
    h.reg["Url"] = "video.cgi";
    h.reg["DoSave"] = "1";
    h.reg["SaveInterval"] = "10";   // keep every frame
    h.reg["FileLimitValue"] = "1";  // 1 MB recordings: the run rolls over
    for (uint32_t i = 0; i < 40; ++i) {
      cam.options.parts.push_back({"image/jpeg", FakeCamera::makeImage(40000 + i * 997, i + 1)});
      if (i % 10 == 5) cam.options.parts.push_back({"text/plain", "receipt " + std::to_string(i)});
    }
    cam.options.parts.push_back({"text/keepalive", ""});  // closes the last part
    cam.options.partIntervalMs = 5;
  }
  // Runs the control with the host's 100 ms saver until every part arrived.
  void record(ControlHarness& run, size_t parts) {
    run.start();
    ASSERT_TRUE(run.waitFor(
        [&] {
          run.rec->ForcedSave();
          return run.filter->seen.size() >= parts;
        },
        15000));
    run.rec->ReleaseNGN();
  }

  FakeCamera cam;
  ControlHarness h;
};

TEST_F(RecordingEndToEndTest, EveryServedFrameIsOnDiskInOrderAcrossRollovers) {
  const size_t served = cam.options.parts.size() - 1;
  record(h, served);
  const auto frames = framesOnDisk(h.dir);
  ASSERT_EQ(frames.size(), served);
  for (size_t i = 0; i < served; ++i) {
    const auto& part = cam.options.parts[i];
    EXPECT_TRUE(frames[i].data == part.body) << i;
    EXPECT_EQ(frames[i].type, part.contentType == "image/jpeg" ? 1 : 2) << i;
    if (i > 0) {
      EXPECT_GT(frames[i].stamp, frames[i - 1].stamp) << i;
    }
  }
  const auto bases = recordings(h.dir);
  EXPECT_GE(bases.size(), 2u);  // about 1.7 MB in 1 MB recordings
  for (const auto& base : bases) {
    const Recording rec(base);
    ASSERT_GE(rec.segmentCount(), 1u) << base;
    EXPECT_EQ(rec.segment(0).startFrame, 0);
    EXPECT_EQ(rec.segment(0).interval, 10);
    EXPECT_LE(static_cast<size_t>(rec.record(static_cast<size_t>(rec.lastFrame())).pos - 1 +
                                  rec.record(static_cast<size_t>(rec.lastFrame())).len),
              1048576u)
        << base;
  }
  EXPECT_TRUE(h.logged("File size limit exceeded by size."));
  // The registry names the newest recording.
  EXPECT_EQ(h.written["File"], std::filesystem::path(bases.back()).filename().string());
  EXPECT_EQ(h.written["FileTime"].size(), 16u);

  // A second run of the same source continues that recording in a new segment.
  ControlHarness again;
  again.reg = h.reg;
  again.reg["File"] = h.written["File"];
  again.reg["FileTime"] = h.written["FileTime"];
  again.reg["DBPath"] = h.dir.string() + "/";
  const size_t segmentsBefore = Recording(bases.back()).segmentCount();
  record(again, served);
  // (it rolls over again later: the recording was already part full)
  const Recording resumed(bases.back());
  EXPECT_GE(resumed.segmentCount(), segmentsBefore + 1);
  EXPECT_EQ(resumed.segment(segmentsBefore).startFrame, resumed.segment(segmentsBefore - 1).endFrame + 1);
  // The released element is reused: before its first save it reports no
  // segment of the run before.
  int32_t sd = -1, st = -1, sf = -1, ed = -1, et = -1, ef = -1, size = -1;
  std::string name = "x";
  again.rec->GetCurrentID2Data(sd, st, sf, ed, et, ef, name, size);
  EXPECT_NE(name, "");  // the run that just ended
  again.rec->InitEngineFromReg("Cam1", "Software\\Brenvik\\Varnel2\\");
  again.rec->PrepareEngine();
  again.rec->GetCurrentID2Data(sd, st, sf, ed, et, ef, name, size);
  EXPECT_EQ(std::vector<int32_t>({sd, st, sf, ed, et, ef, size}), std::vector<int32_t>(7, 0));
  EXPECT_EQ(name, "");
  again.rec->ReleaseNGN();

  const auto after = framesOnDisk(h.dir);
  EXPECT_EQ(after.size(), 2 * served);
  for (size_t i = 0; i < after.size(); ++i) {
    EXPECT_TRUE(after[i].data == cam.options.parts[i % served].body) << i;
  }
}

}  // namespace
}  // namespace varnel
