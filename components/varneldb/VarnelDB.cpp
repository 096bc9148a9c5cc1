#include "components/varneldb/VarnelDB.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "common/PackedDateTime.h"
#include "components/recordformat/FrameIndexRecord.h"
#include "components/recordformat/RecordingFileNames.h"
#include "components/recordformat/SegmentRecord.h"

namespace varnel {
namespace {

using Names = RecordingFileNames;

constexpr int64_t kIdxRecordSize = FrameIndexRecord::kSize;
constexpr int64_t kSegmentRecordSize = SegmentRecord::kSize;
constexpr int64_t kMegabyte = 1048576;

// (d1, t1) earlier than (d2, t2).
bool earlier(int32_t d1, int32_t t1, int32_t d2, int32_t t2) { return d1 < d2 || (d1 == d2 && t1 < t2); }

// Date value of a 12-digit YYMMDDHHMMSS name; 0 when the text is not one.
double nameTime(const std::string& basePath) {
  const std::string name = std::filesystem::path(basePath).filename().string();
  if (!Names::isRecordingName(name)) return 0;
  const auto two = [&](size_t at) { return (name[at] - '0') * 10 + (name[at + 1] - '0'); };
  const int32_t ymd = (2000 + two(0)) * 10000 + two(2) * 100 + two(4);
  const int32_t hms = two(6) * 10000000 + two(8) * 100000 + two(10) * 1000;
  return YMDAndHMSToDate(ymd, hms);
}

std::string readWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int64_t fileSize(const std::string& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  return ec ? 0 : static_cast<int64_t>(size);
}

// One spelling of a base path ("a//b", "a/./b" and "a/b" match).
std::string pathKey(const std::string& basePath) { return std::filesystem::path(basePath).lexically_normal().string(); }

}  // namespace

// Everything runs on the one main thread; the list is never touched elsewhere.
void VarnelDB::linkOpen() {
  m_prevOpen = nullptr;
  m_nextOpen = s_firstOpen;
  if (s_firstOpen != nullptr) s_firstOpen->m_prevOpen = this;
  s_firstOpen = this;
}

void VarnelDB::unlinkOpen() {
  (m_prevOpen != nullptr ? m_prevOpen->m_nextOpen : s_firstOpen) = m_nextOpen;
  if (m_nextOpen != nullptr) m_nextOpen->m_prevOpen = m_prevOpen;
  m_prevOpen = nullptr;
  m_nextOpen = nullptr;
}

VarnelDB::~VarnelDB() { Close(); }

int32_t VarnelDB::Open(int16_t id, const std::string& path, int32_t a, int32_t b) {
  Close();
  m_id = id;
  m_path = path;
  m_openA = a;
  m_openB = b;
  m_open = true;
  linkOpen();
  std::error_code ec;
  // The numbers say what the path is: (-1, 0) one recording of a file track,
  // anything else a source folder, which may not exist yet (a new source
  // before its first recording) and must not be taken for a file.
  m_fileTrack = a == -1 && b == 0;
  std::vector<std::string> bases;
  if (m_fileTrack) {
    bases.push_back(path);
  } else {
    std::string folder = path;
    if (!folder.empty() && folder.back() != '/') folder += '/';
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
      if (entry.path().extension() != Names::kSegments) continue;
      const std::string stem = entry.path().stem().string();
      if (Names::isRecordingName(stem)) bases.push_back(folder + stem);
    }
    // The names are the creation times, so name order is time order.
    std::sort(bases.begin(), bases.end());
  }
  for (const auto& base : bases) refreshSegments(addFile(base), INT32_MAX);
  // Lookups search by time; keep the blocks in time order even if recordings overlap.
  std::stable_sort(m_blocks.begin(), m_blocks.end(), [](const FileBlockRecord& x, const FileBlockRecord& y) {
    return earlier(x.firstDate, x.firstTime, y.firstDate, y.firstTime);
  });
  return static_cast<int32_t>(m_files.size());
}

void VarnelDB::Close() {
  if (m_open) unlinkOpen();
  m_id = 0;
  m_path.clear();
  m_open = false;
  m_fileTrack = false;
  m_viewers = 0;
  m_hadViewer = false;
  m_files.clear();
  m_blocks.clear();
  m_blockBase = 0;
  m_blockOffset = 0;
  m_reader.reset();
  ClearBufferedFrame();
}

bool VarnelDB::IsFree() const { return !m_open || (m_fileTrack && m_hadViewer && m_viewers == 0); }

void VarnelDB::attachViewer() {
  ++m_viewers;
  m_hadViewer = true;
}

void VarnelDB::detachViewer() {
  if (m_viewers > 0) --m_viewers;
  if (m_viewers == 0) m_reader.clear();
}

int32_t VarnelDB::addFile(const std::string& basePath) {
  FileEntry f;
  f.basePath = basePath;
  f.key = pathKey(basePath);
  f.nameTime = nameTime(basePath);
  f.binSize = fileSize(Names::path(basePath, Names::kData));
  m_files.push_back(std::move(f));
  const auto fileId = static_cast<int32_t>(m_files.size());
  m_reader.expect(fileId, basePath);
  return fileId;
}

FileBlockRecord VarnelDB::makeBlock(int32_t fileId, int32_t segmentIndex, int32_t startFrame, int32_t startTime,
                                    int32_t startDate, int32_t endFrame, int32_t endTime, int32_t endDate) const {
  FileBlockRecord r;
  r.fileId = fileId;
  r.segmentIndex = segmentIndex;
  r.firstRecord = startFrame;
  r.lastRecord = endFrame;
  r.firstTime = startTime;
  r.firstDate = startDate;
  // The segment's end fields say how long the source was recorded; the
  // block ends with its last frame. Slots whose write failed hold no frame.
  r.lastTime = endTime;
  r.lastDate = endDate;
  int32_t date = 0;
  int32_t time = 0;
  if (findFrame(fileId, startFrame, endFrame, false, date, time) >= 0) {
    r.lastTime = time;
    r.lastDate = date;
  }
  return r;
}

int32_t VarnelDB::findFrame(int32_t fileId, int32_t from, int32_t to, bool first, int32_t& date, int32_t& time) const {
  if (from < 0 || to < from) return -1;
  std::ifstream idx(Names::path(m_files[static_cast<size_t>(fileId - 1)].basePath, Names::kIndex), std::ios::binary);
  if (!idx) return -1;
  constexpr int64_t kRun = 256;
  std::string run;
  for (int64_t done = 0; done < int64_t{to} - from + 1; done += kRun) {
    const int64_t n = std::min<int64_t>(kRun, int64_t{to} - from + 1 - done);
    const int64_t at = first ? from + done : to - done - n + 1;
    run.resize(static_cast<size_t>(n * kIdxRecordSize));
    idx.clear();
    if (!idx.seekg(at * kIdxRecordSize) || !idx.read(run.data(), n * kIdxRecordSize)) return -1;
    for (int64_t i = 0; i < n; ++i) {
      const int64_t k = first ? i : n - 1 - i;
      const auto rec = FrameIndexRecord::fromBytes({run.data() + k * kIdxRecordSize, FrameIndexRecord::kSize});
      if (rec.holdsFrame() && rec.date > 0) {
        time = rec.time;
        date = rec.date;
        return static_cast<int32_t>(at + k);
      }
    }
  }
  return -1;
}

void VarnelDB::refreshSegments(int32_t fileId, int32_t beforeFrame) {
  if (fileId < 1 || fileId > GetFileCount() || !m_files[static_cast<size_t>(fileId - 1)].listed) return;
  const std::string bytes = readWhole(Names::path(m_files[static_cast<size_t>(fileId - 1)].basePath, Names::kSegments));
  const auto count = static_cast<int32_t>(static_cast<int64_t>(bytes.size()) / kSegmentRecordSize);
  int32_t known = 0;
  for (const FileBlockRecord& b : m_blocks) {
    if (b.fileId == fileId) known = std::max(known, b.segmentIndex + 1);
  }
  for (int32_t s = std::max(0, known - 1); s < count; ++s) {
    const char* p = bytes.data() + int64_t{s} * kSegmentRecordSize;
    const SegmentRecord segment = SegmentRecord::fromBytes({p, SegmentRecord::kSize});
    int32_t startFrame = segment.startFrame;
    int32_t startTime = segment.startTime;
    int32_t startDate = segment.startDate;
    const int32_t endFrame = segment.endFrame;
    if (startDate <= 0) {
      // The call that began this segment failed to write: only its end was
      // written later. It starts behind the segment before it, with its
      // first frame; without any frame it is no block.
      const int64_t after =
          s == 0 ? 0 : int64_t{SegmentRecord::fromBytes({p - kSegmentRecordSize, SegmentRecord::kSize}).endFrame} + 1;
      if (after > endFrame) continue;
      startFrame = static_cast<int32_t>(after);
      if (findFrame(fileId, startFrame, endFrame, true, startDate, startTime) < 0) continue;
    } else {
      // The block begins with its first frame, which its first slot may not hold.
      int32_t date = 0;
      int32_t time = 0;
      const int32_t first =
          findFrame(fileId, startFrame, static_cast<int32_t>(std::min<int64_t>(endFrame, int64_t{startFrame} + 255)),
                    true, date, time);
      if (first > startFrame) {
        startDate = date;
        startTime = time;
      }
    }
    if (startFrame >= beforeFrame) break;
    FileBlockRecord b =
        makeBlock(fileId, s, startFrame, startTime, startDate, endFrame, segment.endTime, segment.endDate);
    if (s < known) {
      for (auto it = m_blocks.rbegin(); it != m_blocks.rend(); ++it) {
        if (it->fileId == fileId && it->segmentIndex == s) {
          *it = b;
          break;
        }
      }
    } else {
      m_blocks.push_back(b);
    }
  }
}

int32_t VarnelDB::addRecordingsBefore(const std::string& fileName) {
  if (m_fileTrack) return 0;
  const std::filesystem::path path(fileName);
  const std::string name = path.filename().string();
  if (!Names::isRecordingName(name)) return 0;
  std::string folder = path.parent_path().string();
  if (!folder.empty()) folder += '/';
  // Names are creation times and never repeat in a folder: the recordings
  // after the newest known one and before fileName are the ones missed.
  std::string newest;
  for (const FileEntry& f : m_files) {
    const std::filesystem::path known(f.basePath);
    if (known.parent_path() == path.parent_path()) newest = std::max(newest, known.filename().string());
  }
  std::vector<std::string> missed;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder.empty() ? "." : folder, ec)) {
    if (entry.path().extension() != Names::kSegments) continue;
    const std::string stem = entry.path().stem().string();
    if (Names::isRecordingName(stem) && stem < name && stem > newest) missed.push_back(stem);
  }
  std::sort(missed.begin(), missed.end());
  for (const std::string& stem : missed) refreshSegments(addFile(folder + stem), INT32_MAX);
  return static_cast<int32_t>(missed.size());
}

const FileBlockRecord* VarnelDB::block(int32_t index) const {
  if (index <= m_blockOffset || index > GetBlockCount()) return nullptr;
  const FileBlockRecord* b = &m_blocks[static_cast<size_t>(index - m_blockBase - 1)];
  return b->fileId >= 1 ? b : nullptr;
}

int32_t VarnelDB::GetBlockCount() const { return m_blockBase + static_cast<int32_t>(m_blocks.size()); }

FileBlockRecord VarnelDB::GetFileBlock(int32_t index) const {
  const FileBlockRecord* b = block(index);
  return b ? *b : FileBlockRecord{};
}

int32_t VarnelDB::GetBlockIndex(int32_t date, int32_t time) const {
  const auto first = m_blocks.begin() + (m_blockOffset - m_blockBase);
  auto it = std::partition_point(
      first, m_blocks.end(), [&](const FileBlockRecord& b) { return !earlier(date, time, b.firstDate, b.firstTime); });
  // Gone blocks keep their stamps for the search and are passed over: their
  // time reads as time without recording.
  while (it != first && std::prev(it)->fileId < 1) --it;
  if (it == first) return -1;
  return m_blockBase + static_cast<int32_t>(it - m_blocks.begin());
}

int32_t VarnelDB::GetPreviousBlockIndex(int32_t date, int32_t time) const { return GetBlockIndex(date, time); }

int32_t VarnelDB::GetNextBlockIndex(int32_t date, int32_t time) const {
  const auto first = m_blocks.begin() + (m_blockOffset - m_blockBase);
  auto it = std::partition_point(first, m_blocks.end(),
                                 [&](const FileBlockRecord& b) { return earlier(b.lastDate, b.lastTime, date, time); });
  while (it != m_blocks.end() && it->fileId < 1) ++it;
  if (it == m_blocks.end()) return -1;
  return m_blockBase + 1 + static_cast<int32_t>(it - m_blocks.begin());
}

void VarnelDB::recomputeOffset() {
  int32_t offset = m_blockOffset;
  while (offset < GetBlockCount()) {
    if (m_blocks[static_cast<size_t>(offset - m_blockBase)].fileId >= 1) break;
    ++offset;
  }
  m_blockOffset = offset;
}

void VarnelDB::ClearForgottenBlocks() {
  m_blocks.erase(m_blocks.begin(), m_blocks.begin() + (m_blockOffset - m_blockBase));
  m_blockBase = m_blockOffset;
}

std::string VarnelDB::GetFileName(int32_t fileId) const {
  if (fileId < 1 || fileId > GetFileCount()) return {};
  return m_files[static_cast<size_t>(fileId - 1)].basePath;
}

int VarnelDB::ReadIndexRecord(int32_t fileId, int32_t record, int32_t written, char* out) const {
  if (fileId < 1 || fileId > GetFileCount() || !m_files[static_cast<size_t>(fileId - 1)].listed) return ENOENT;
  return m_reader.readRecord(fileId, m_files[static_cast<size_t>(fileId - 1)].basePath, record, written, out);
}

int VarnelDB::ReadIndex(int32_t fileId, char* out, size_t size, int64_t offset, size_t& got) const {
  got = 0;
  if (fileId < 1 || fileId > GetFileCount() || !m_files[static_cast<size_t>(fileId - 1)].listed) return ENOENT;
  return m_reader.readIndex(fileId, m_files[static_cast<size_t>(fileId - 1)].basePath, out, size, offset, got);
}

int VarnelDB::ReadData(int32_t fileId, char* out, size_t size, int64_t offset, size_t& got) const {
  got = 0;
  if (fileId < 1 || fileId > GetFileCount() || !m_files[static_cast<size_t>(fileId - 1)].listed) return ENOENT;
  return m_reader.readData(fileId, m_files[static_cast<size_t>(fileId - 1)].basePath, out, size, offset, got);
}

int64_t VarnelDB::DataLength(int32_t fileId, int64_t atLeast) const {
  if (fileId < 1 || fileId > GetFileCount() || !m_files[static_cast<size_t>(fileId - 1)].listed) return -1;
  return m_reader.dataLength(fileId, m_files[static_cast<size_t>(fileId - 1)].basePath, atLeast);
}

int32_t VarnelDB::GetFileLastRecord(int32_t fileId) const {
  for (auto it = m_blocks.rbegin(); it != m_blocks.rend(); ++it) {
    if (it->fileId == fileId) return it->lastRecord;
  }
  return -1;
}

double VarnelDB::GetFileTime(int32_t fileIndex) const {
  if (fileIndex < 1 || fileIndex > GetFileCount()) return 0;
  for (int32_t i = m_blockOffset + 1; i <= GetBlockCount(); ++i) {
    const FileBlockRecord* b = block(i);
    if (b && b->fileId == fileIndex) return YMDAndHMSToDate(b->firstDate, b->firstTime);
  }
  return m_files[static_cast<size_t>(fileIndex - 1)].nameTime;
}

int16_t VarnelDB::GetFileSizeMB(int32_t fileIndex) const {
  if (fileIndex < 1 || fileIndex > GetFileCount()) return 0;
  const int64_t mb = m_files[static_cast<size_t>(fileIndex - 1)].binSize / kMegabyte;
  return static_cast<int16_t>(std::min<int64_t>(mb, INT16_MAX));
}

int32_t VarnelDB::Getoldestfileindex() const {
  for (size_t i = 0; i < m_files.size(); ++i) {
    if (m_files[i].listed) return static_cast<int32_t>(i + 1);
  }
  return 0;
}

std::string VarnelDB::ForgetOldestFile() {
  const int32_t oldest = Getoldestfileindex();
  if (oldest < 1) return {};
  RemoveFileIndex(oldest);
  return m_files[static_cast<size_t>(oldest - 1)].basePath;
}

int32_t VarnelDB::FindFileIndex(const std::string& baseName) const {
  if (baseName.empty()) return -1;
  for (size_t i = 0; i < m_files.size(); ++i) {
    const FileEntry& f = m_files[i];
    if (!f.listed) continue;
    if (f.basePath == baseName || std::filesystem::path(f.basePath).filename().string() == baseName) {
      return static_cast<int32_t>(i + 1);
    }
  }
  return -1;
}

bool VarnelDB::RemoveFileIndex(int32_t fileIndex) {
  if (fileIndex < 1 || fileIndex > GetFileCount()) return true;
  if (!m_files[static_cast<size_t>(fileIndex - 1)].listed) return true;
  forgetHere(fileIndex);
  // A file track of the recording (or another source's index of the same
  // folder) must not go on reading files that are about to be deleted or
  // written over by a recycling engine.
  ForgetEverywhere(m_files[static_cast<size_t>(fileIndex - 1)].basePath);
  return true;
}

void VarnelDB::ForgetEverywhere(const std::string& basePath) {
  const std::string key = pathKey(basePath);
  for (VarnelDB* db = s_firstOpen; db != nullptr; db = db->m_nextOpen) {
    for (size_t i = 0; i < db->m_files.size(); ++i) {
      if (db->m_files[i].listed && db->m_files[i].key == key) db->forgetHere(static_cast<int32_t>(i + 1));
    }
  }
}

void VarnelDB::forgetHere(int32_t fileIndex) {
  m_files[static_cast<size_t>(fileIndex - 1)].listed = false;
  // Its space is freed only once no descriptor holds it.
  m_reader.forget(fileIndex);
  // Wherever the recording stood, its blocks are gone; the blocks after them
  // keep their numbers.
  for (FileBlockRecord& b : m_blocks) {
    if (b.fileId == fileIndex) b.fileId = 0;
  }
  recomputeOffset();
}

void VarnelDB::RefreshChangedFiles() {
  const std::vector<int32_t> changed = m_reader.changedRecordings();
  for (const int32_t fileId : changed) {
    m_reader.settle(fileId);
    if (fileId < 1 || fileId > GetFileCount() || !m_files[static_cast<size_t>(fileId - 1)].listed) continue;
    // Its blocks describe files that are no longer under its name.
    std::vector<size_t> slots;
    std::vector<FileBlockRecord> old;
    for (size_t i = 0; i < m_blocks.size(); ++i) {
      if (m_blocks[i].fileId != fileId) continue;
      slots.push_back(i);
      old.push_back(m_blocks[i]);
      m_blocks[i].fileId = 0;
    }
    const std::string basePath = m_files[static_cast<size_t>(fileId - 1)].basePath;
    std::error_code ec;
    bool whole = true;
    for (const std::string_view ext : Names::kAll)
      whole = whole && std::filesystem::exists(Names::path(basePath, ext), ec);
    // Replaced by hand: another recording under the old name, with a new id.
    // Deleted by hand: it stays listed without blocks, so that housekeeping
    // or a client can still remove what is left by its name.
    if (whole) {
      m_files[static_cast<size_t>(fileId - 1)].listed = false;
      const size_t before = m_blocks.size();
      refreshSegments(addFile(basePath), INT32_MAX);
      std::vector<FileBlockRecord> fresh(m_blocks.begin() + static_cast<std::ptrdiff_t>(before), m_blocks.end());
      m_blocks.resize(before);
      placeReplacement(slots, old, fresh);
    }
    recomputeOffset();
  }
}

void VarnelDB::placeReplacement(const std::vector<size_t>& slots, const std::vector<FileBlockRecord>& old,
                                const std::vector<FileBlockRecord>& fresh) {
  if (fresh.empty()) return;
  const auto before = [](const FileBlockRecord& x, const FileBlockRecord& y) {
    return earlier(x.lastDate, x.lastTime, y.firstDate, y.firstTime);
  };
  bool ordered = true;
  for (size_t k = 0; k < fresh.size(); ++k) {
    if (earlier(fresh[k].lastDate, fresh[k].lastTime, fresh[k].firstDate, fresh[k].firstTime)) ordered = false;
    if (k > 0 && !before(fresh[k - 1], fresh[k])) ordered = false;
  }
  if (!ordered) return;
  // In the old blocks' places when each new block lies where the old ones
  // leave room: lookups stay in time order, and a walk that was in an old
  // block moves on to a block that is later (or earlier, backward) than
  // wherever it was. A restored copy of the recording fits.
  bool fits = fresh.size() <= slots.size() && slots.back() - slots.front() + 1 == slots.size();
  if (fits && slots.front() > 0 && !before(m_blocks[slots.front() - 1], fresh.front())) fits = false;
  for (size_t k = 0; fits && k < fresh.size(); ++k) {
    if (k > 0 && !before(old[k - 1], fresh[k])) fits = false;
    if (k + 1 < old.size() && !before(fresh[k], old[k + 1])) fits = false;
    if (k + 1 == old.size() && slots[k] + 1 < m_blocks.size() && !before(fresh[k], m_blocks[slots[k] + 1]))
      fits = false;
  }
  if (fits) {
    for (size_t k = 0; k < fresh.size(); ++k) m_blocks[slots[k]] = fresh[k];
    return;
  }
  // Else after every block, when they follow them all in time.
  if (m_blocks.empty() || before(m_blocks.back(), fresh.front()))
    m_blocks.insert(m_blocks.end(), fresh.begin(), fresh.end());
}

std::string VarnelDB::UpdateSegmentInfo(int16_t srcId, int32_t startDate, int32_t startTime, int32_t startFrame,
                                        int32_t endDate, int32_t endTime, int32_t endFrame, const std::string& fileName,
                                        int32_t fileSizeMB) {
  RefreshChangedFiles();
  std::string report;
  int32_t fileId = -1;
  for (size_t i = 0; i < m_files.size(); ++i) {
    if (m_files[i].basePath == fileName) fileId = static_cast<int32_t>(i + 1);
  }
  if (fileId < 0) {
    // The engine moved to a new recording. What it saved meanwhile into the
    // block it left stands only in that recording's `.id2`; so do whole
    // recordings that it made and left between two feeds (it rolls over
    // more than once a feed at a high rate and a small size limit).
    if (static_cast<int32_t>(m_blocks.size()) > m_blockOffset - m_blockBase) {
      refreshSegments(m_blocks.back().fileId, INT32_MAX);
    }
    const int32_t missed = addRecordingsBefore(fileName);
    fileId = addFile(fileName);
    report = "New file " + std::to_string(fileId) + ": " + fileName;
    if (missed > 0) report += "; " + std::to_string(missed) + " recordings made since the last update";
  }
  FileEntry& file = m_files[static_cast<size_t>(fileId - 1)];
  file.binSize = std::max<int64_t>(file.binSize, int64_t{fileSizeMB} * kMegabyte);
  if (!file.listed) return report;  // forgotten meanwhile: its blocks are gone for good

  // The current segment is the newest block of its file, or a new one.
  const auto current = [&]() -> FileBlockRecord* {
    for (auto it = m_blocks.rbegin(); it != m_blocks.rend(); ++it) {
      if (it->fileId == fileId && it->firstRecord == startFrame && it->firstDate == startDate &&
          it->firstTime == startTime) {
        return &*it;
      }
    }
    return nullptr;
  };
  if (FileBlockRecord* b = current()) {
    *b = makeBlock(fileId, b->segmentIndex, startFrame, startTime, startDate, endFrame, endTime, endDate);
    return report;
  }
  // The engine moved on since the last feed: what it saved meanwhile into the
  // block it left (and into segments it began and left between two feeds)
  // stands only in that recording's `.id2`.
  if (static_cast<int32_t>(m_blocks.size()) > m_blockOffset - m_blockBase) {
    const int32_t left = m_blocks.back().fileId;
    refreshSegments(left, left == fileId ? startFrame : INT32_MAX);
  }
  // So do the segments of a new recording begun and left before its first feed.
  if (m_blocks.empty() || m_blocks.back().fileId != fileId) refreshSegments(fileId, startFrame);
  int32_t segments = 0;
  for (const FileBlockRecord& b : m_blocks) {
    if (b.fileId == fileId) segments = std::max(segments, b.segmentIndex + 1);
  }
  m_blocks.push_back(makeBlock(fileId, segments, startFrame, startTime, startDate, endFrame, endTime, endDate));
  if (!report.empty()) report += "; ";
  report += "Src " + std::to_string(srcId) + " new block " + std::to_string(GetBlockCount()) + ": file " +
            std::to_string(fileId) + " from record " + std::to_string(startFrame);
  return report;
}

void VarnelDB::SetBufferedFrame(std::string data, uint8_t dataType, int32_t date, int32_t time) {
  m_hasBuffered = true;
  m_bufferedData = std::move(data);
  m_bufferedType = dataType;
  m_bufferedDate = date;
  m_bufferedTime = time;
}

void VarnelDB::ClearBufferedFrame() {
  m_hasBuffered = false;
  m_bufferedData.clear();
  m_bufferedType = 0;
  m_bufferedDate = 0;
  m_bufferedTime = 0;
}

void VarnelDB::GetBufferedFrame(std::string& data, uint8_t& dataType, int32_t& date, int32_t& time) const {
  data = m_bufferedData;
  GetBufferedFrameStamp(dataType, date, time);
}

void VarnelDB::GetBufferedFrameStamp(uint8_t& dataType, int32_t& date, int32_t& time) const {
  dataType = m_bufferedType;
  date = m_bufferedDate;
  time = m_bufferedTime;
}

int32_t VarnelDB::CompareBufferedFrameTime(int32_t date, int32_t time) const {
  if (!m_hasBuffered) return 1;
  if (earlier(m_bufferedDate, m_bufferedTime, date, time)) return -1;
  if (earlier(date, time, m_bufferedDate, m_bufferedTime)) return 1;
  return 0;
}

std::string VarnelDB::GetDBInfo() const {
  return "ID=" + std::to_string(m_id) + ", Path=" + m_path + ", Open=" + std::to_string(m_openA) + "/" +
         std::to_string(m_openB) + ", Files=" + std::to_string(m_files.size()) +
         ", Blocks=" + std::to_string(GetBlockCount()) + ", BlockOffset=" + std::to_string(m_blockOffset) +
         ", Buffered=" + (m_hasBuffered ? "1" : "0");
}

std::string VarnelDB::GetBlockInfo() const {
  std::string text;
  for (int32_t i = m_blockOffset + 1; i <= GetBlockCount(); ++i) {
    const FileBlockRecord* p = block(i);
    if (!p) continue;
    const FileBlockRecord& b = *p;
    text += "Block " + std::to_string(i) + ": file " + std::to_string(b.fileId) + ", records " +
            std::to_string(b.firstRecord) + "-" + std::to_string(b.lastRecord) + ", " + std::to_string(b.firstDate) +
            " " + std::to_string(b.firstTime) + " - " + std::to_string(b.lastDate) + " " + std::to_string(b.lastTime) +
            "\r\n";
  }
  return text;
}

}  // namespace varnel
