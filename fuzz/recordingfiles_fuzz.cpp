// Damaged recording files through the recording index and the playback
// control, as a source folder and as a file track: a frame located by time,
// the next and previous frame, a text search both ways and a text count.
// Input: the `.id2` length and the `.idx` length (2 bytes each, little-endian),
// then the `.id2` bytes, the `.idx` bytes, and the `.bin` as the rest.
// Besides no crash and no hang, the reader's memory stays within its bound.

#include <QCoreApplication>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>

#include "components/recordformat/FrameIndexRecord.h"
#include "components/varneldb/VarnelDB.h"
#include "platform/tests/ScratchDir.h"
#include "rewindle/Rewindle.h"

namespace {

constexpr const char* kName = "130216100000";

void write(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The reader keeps what it promised: pages and descriptors within its
// bounds, page tables no longer than the index file.
void checkBounds(const varnel::VarnelDB& db, size_t idxBytes) {
  const varnel::RecordingReader& r = db.reader();
  const size_t pages = idxBytes / (varnel::FrameIndexRecord::kSize * varnel::RecordingReader::kPageRecords) + 1;
  if (r.pagesKept() > varnel::RecordingReader::kMaxPages || r.pageSlots() > pages ||
      r.openDescriptors() > 2 * varnel::RecordingReader::kMaxOpenRecordings)
    __builtin_trap();
}

void exercise(const std::shared_ptr<varnel::VarnelDB>& db, size_t idxBytes) {
  using varnel::Rewindle;
  // Moments at the blocks' ends, before and after everything.
  int32_t firstDate = 20000101, firstTime = 0, lastDate = 20991231, lastTime = 235959999;
  if (db->GetBlockCount() >= 1) {
    const varnel::FileBlockRecord a = db->GetFileBlock(db->GetBlockOffset() + 1);
    const varnel::FileBlockRecord b = db->GetFileBlock(db->GetBlockCount());
    firstDate = a.firstDate;
    firstTime = a.firstTime;
    lastDate = b.lastDate;
    lastTime = b.lastTime;
  }
  varnel::FrameLocation where;
  for (const auto& [d, t] : {std::pair{firstDate, firstTime}, std::pair{lastDate, lastTime}, std::pair{0, 0},
                             std::pair{20991231, 235959999}}) {
    Rewindle::FindTimeFrameRecord(*db, d, t, where);
    checkBounds(*db, idxBytes);
  }

  Rewindle control;
  control.InitEngine(1, "fuzz");
  control.Connect(db);
  int32_t reference = 0;
  std::string frame;
  uint8_t type = 0;
  control.GetTimeFrameData(lastDate, lastTime, reference, frame, type);
  int32_t date = 0, time = 0;
  control.SearchNextFrame(firstDate, firstTime, lastDate, lastTime, 0, date, time, true);
  control.SearchPreviousFrame(lastDate, lastTime, firstDate, firstTime, 0, date, time, true);
  control.SearchText(firstDate, firstTime, lastDate, lastTime, false, "a", true);
  control.BigFunctionTimer_Timer();
  control.SearchText(lastDate, lastTime, firstDate, firstTime, true, "b", false);
  control.BigFunctionTimer_Timer();
  control.CountText(firstDate, firstTime, lastDate, lastTime, false, {"", "a", "b"});
  control.BigFunctionTimer_Timer();
  checkBounds(*db, idxBytes);
  control.ReleaseNGN();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static int argc = 1;
  static char name[] = "recordingfiles_fuzz";
  static char* argv[] = {name, nullptr};
  static QCoreApplication app(argc, argv);
  static varnel::testing::ScratchDir dir("varnel-fuzz-");
  if (size < 4) return 0;
  std::string_view in(reinterpret_cast<const char*>(data) + 4, size - 4);
  const size_t id2Size = std::min<size_t>(data[0] | (size_t{data[1]} << 8), in.size());
  const std::string_view id2 = in.substr(0, id2Size);
  in.remove_prefix(id2Size);
  const size_t idxSize = std::min<size_t>(data[2] | (size_t{data[3]} << 8), in.size());
  const std::string_view idx = in.substr(0, idxSize);
  const std::string_view bin = in.substr(idxSize);
  const std::filesystem::path base = dir.path() / kName;
  write(base.string() + ".id2", id2);
  write(base.string() + ".idx", idx);
  write(base.string() + ".bin", bin);

  auto folder = std::make_shared<varnel::VarnelDB>();
  folder->Open(1, dir.path().string() + "/", 0, -1);
  exercise(folder, idx.size());
  auto track = std::make_shared<varnel::VarnelDB>();
  track->Open(10001, base.string(), -1, 0);
  exercise(track, idx.size());
  return 0;
}
