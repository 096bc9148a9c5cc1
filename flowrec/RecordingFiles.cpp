#include "flowrec/RecordingFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "common/ByteStrings.h"
#include "common/PackedDateTime.h"
#include "common/StringHelpers.h"
#include "components/recordformat/RecordingFileNames.h"
#include "components/recordformat/SegmentRecord.h"
#include "platform/File.h"

namespace varnel {

namespace {

using Names = RecordingFileNames;

bool regularFileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Length of a file, -1 when it cannot be read.
int64_t fileLength(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

std::string twoDigits(int v) {
  v %= 100;
  if (v < 0) v += 100;
  return {static_cast<char>('0' + v / 10), static_cast<char>('0' + v % 10)};
}

// Whether r names a frame of the recording: data present, inside the data
// file when its length is known, and not stamped before the limits' moment.
bool holdsFrameWithin(const FrameIndexRecord& r, const IndexSearchLimits& limits) {
  if (!r.holdsFrame()) return false;
  if (r.date < limits.notBeforeDate || (r.date == limits.notBeforeDate && r.time < limits.notBeforeTime)) return false;
  if (limits.binLength < 0) return true;
  return r.length >= 0 && static_cast<int64_t>(r.position) - 1 + r.length <= limits.binLength;
}

}  // namespace

RecordingFiles::RecordingFiles(std::shared_ptr<const platform::Clock> clock) : m_clock(std::move(clock)) {}

RecordingFiles::~RecordingFiles() { CloseDBFiles(); }

void RecordingFiles::debug(uint8_t level, const std::string& text) const {
  if (onDebugEvent) onDebugEvent(level, text);
}

void RecordingFiles::resetFilterChain() {
  m_newSegment = true;
  if (onResetFilterChain) onResetFilterChain();
}

double RecordingFiles::nowValue() const {
  const auto now = m_clock->now();
  return static_cast<double>(now.day) + now.seconds / 86400.0;
}

std::string RecordingFiles::RecordingName(const platform::LocalDateTime& moment) {
  const int32_t ymd = DateToYMD(moment.day);
  const auto secs = static_cast<int32_t>(std::floor(moment.seconds));
  return twoDigits(ymd / 10000) + twoDigits(ymd / 100 % 100) + twoDigits(ymd % 100) + twoDigits(secs / 3600) +
         twoDigits(secs / 60 % 60) + twoDigits(secs % 60);
}

std::string RecordingFiles::TodayAsYYMMDD() const { return RecordingName(m_clock->now()).substr(0, 6); }

std::string RecordingFiles::NowAsHHMMSS() const { return RecordingName(m_clock->now()).substr(6); }

void RecordingFiles::PrepareRun() {
  m_recordingFolder = m_dbPath;
  m_basePath = m_recordingFolder + m_file;
  m_recordIndex = 0;
  m_binPosition = 1;
  if (m_fileTime == kNoFileTime)
    CreateNewDBFile(kFileTimeNow);
  else
    ResumeDBFile();
}

int32_t RecordingFiles::CheckFileLimit(int64_t frameLength) {
  // A frame larger than the limit fits no recording; it goes alone into an
  // empty one instead of making a new empty recording at every call.
  const bool empty = m_binPosition <= 1;
  const int64_t lastByte = m_binPosition + frameLength - 1;
  if (m_fileLimitType == kLimitBySize) {
    if (!empty && lastByte > static_cast<int64_t>(m_fileLimitValue) * kMegabyte) {
      m_fileTime = kFileTimeNow;
      return kFullBySize;
    }
    return kFits;
  }
  if (!empty && lastByte > kTimeLimitedMaxBytes) return kFullBySize;
  const double period = static_cast<double>(m_fileLimitValue) / 24.0;
  const double age = nowValue() - m_fileTime;
  if (period <= age) {
    double n = std::floor(age * 24.0 / static_cast<double>(m_fileLimitValue));
    if (n < 1) n = 1;
    m_fileTime += period * n;
    return kFullByTime;
  }
  return kFits;
}

std::string RecordingFiles::uniqueRecordingName(const std::string& previous) const {
  // Names have one-second resolution: a name that is taken (files of it
  // exist, or it is the recording just closed) moves on to the next second,
  // so a new recording never opens an older one's files.
  platform::LocalDateTime moment = m_clock->now();
  std::string name = RecordingName(moment);
  for (int tries = 0; tries < 100000; ++tries) {
    const std::string base = m_dbPath + name;
    bool taken = name == previous;
    for (const std::string_view ext : Names::kAll) taken = taken || regularFileExists(Names::path(base, ext));
    if (!taken) break;
    moment.seconds = std::floor(moment.seconds) + 1;
    if (moment.seconds >= 86400) {
      moment.seconds -= 86400;
      moment.day += 1;
    }
    name = RecordingName(moment);
  }
  return name;
}

void RecordingFiles::CreateNewDBFile(double fileTime) {
  resetFilterChain();
  m_segmentIndex = -1;
  m_binPosition = 1;
  m_recordIndex = 0;
  CloseDBFiles();
  const bool sameFolder = m_recordingFolder == m_dbPath;
  m_recordingFolder = m_dbPath;
  m_file = uniqueRecordingName(sameFolder ? m_file : std::string());
  m_basePath = m_recordingFolder + m_file;
  debug(5, "Creating new database filename: " + m_file);
  m_fileTime = fileTime == kFileTimeNow ? nowValue() : fileTime;
  // One hive change: every change of the hive is a synced write.
  if (onRegistrySet) onRegistrySet({{"File", m_file}, {"FileTime", StrToHex(DoubleToChars(m_fileTime))}});
}

void RecordingFiles::EnsureDBPath() {
  if (m_recordingFolder.empty()) return;
  struct stat st {};
  if (::stat(m_recordingFolder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return;
  m_fsTools.createPath(m_recordingFolder);
}

RecordingFiles::Recycled RecordingFiles::recycleInto(const std::string& baseName) {
  const std::string from = m_recycleFile;
  m_recycleFile.clear();
  debug(5, "Recycling file: " + from + " -> " + baseName);
  const auto fromPath = [&](std::string_view ext) { return Names::path(from, ext); };
  const auto toPath = [&](std::string_view ext) { return Names::path(baseName, ext); };
  // The old recording is given up only once both of its files have moved;
  // otherwise it is left whole (its `.id2` still describes them).
  if (!m_fsTools.RenameFile(fromPath(Names::kData), toPath(Names::kData))) {
    debug(10, "Recycling failed: " + fromPath(Names::kData) + " could not be moved.");
    return Recycled::kNothing;
  }
  if (!m_fsTools.RenameFile(fromPath(Names::kIndex), toPath(Names::kIndex))) {
    if (m_fsTools.RenameFile(toPath(Names::kData), fromPath(Names::kData))) {
      debug(10, "Recycling failed: " + fromPath(Names::kIndex) + " could not be moved.");
      return Recycled::kNothing;
    }
    // The old data now stands under the new name: the old index and segment
    // files would describe nothing, so they go.
    ::unlink(fromPath(Names::kSegments).c_str());
    ::unlink(fromPath(Names::kIndex).c_str());
    return Recycled::kDataOnly;
  }
  // The old `.id2` goes once the new files are open, so that a failed open
  // can still give the old recording back whole.
  return Recycled::kBoth;
}

void RecordingFiles::undoRecycling(const std::string& from, const std::string& baseName) {
  const auto fromPath = [&](std::string_view ext) { return Names::path(from, ext); };
  const auto toPath = [&](std::string_view ext) { return Names::path(baseName, ext); };
  if (m_fsTools.RenameFile(toPath(Names::kData), fromPath(Names::kData))) {
    if (m_fsTools.RenameFile(toPath(Names::kIndex), fromPath(Names::kIndex))) {
      debug(5, "Recycling undone: " + from);
      m_recycleFile = from;  // offered again to the next open
      return;
    }
    m_fsTools.RenameFile(fromPath(Names::kData), toPath(Names::kData));
  }
  // It cannot go back whole: it was given up for reuse, so it goes.
  for (const std::string_view ext : Names::kDeleteOrder) ::unlink(fromPath(ext).c_str());
}

void RecordingFiles::fastPreallocate(const std::string& baseName) {
  const int64_t sizeMb = m_fileLimitType == kLimitBySize ? m_fileLimitValue : m_preAllocationBlock;
  const auto start = std::chrono::steady_clock::now();
  std::string errorText;
  m_fsTools.FastFilePreallocateXP(Names::path(baseName, Names::kData), sizeMb * kMegabyte, errorText);
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  debug(5, "FastPreallocation done: " + std::to_string(sizeMb) + "MB in " + std::to_string(ms) +
               "ms. FileName:" + baseName);
}

int32_t RecordingFiles::OpendDBFiles(const std::string& baseName, std::string& errorText) {
  if (!m_openedFile.empty() && baseName == m_openedFile) return 0;
  CloseDBFiles();
  EnsureDBPath();
  // A failed open takes back what it made: a recording with only some of its
  // files is one the host never lists (it looks for `.id2`), and it would
  // stay behind for good once a new recording is started.
  constexpr size_t kFiles = Names::kAll.size();
  bool existed[kFiles];
  bool none = true;
  for (size_t i = 0; i < kFiles; ++i) {
    existed[i] = regularFileExists(Names::path(baseName, Names::kAll[i]));
    none = none && !existed[i];
  }
  Recycled recycled = Recycled::kNothing;
  std::string recycledFrom;
  // A recording is taken over only onto a name that holds no file at all:
  // its files would replace what stands there, and a failed open would
  // move them back and leave nothing of it. The offer waits for the next
  // new recording instead.
  if (none && m_recycleFile.size() >= 2) {
    recycledFrom = m_recycleFile;
    recycled = recycleInto(baseName);
  } else if (!existed[0] && m_useFastPreallocation) {
    fastPreallocate(baseName);
  }
  int32_t code = 0;
  std::string text;
  m_binFile = m_fsTools.OpenFile(Names::path(baseName, Names::kData), 0, code, text);
  if (m_binFile > BvFsTools::kNoFileNumber)
    m_idxFile = m_fsTools.OpenFile(Names::path(baseName, Names::kIndex), 0, code, text);
  if (m_idxFile > BvFsTools::kNoFileNumber)
    m_id2File = m_fsTools.OpenFile(Names::path(baseName, Names::kSegments), 0, code, text);
  if (m_id2File > BvFsTools::kNoFileNumber) {
    if (recycled == Recycled::kBoth) ::unlink(Names::path(recycledFrom, Names::kSegments).c_str());
    m_openedFile = baseName;
    return 0;
  }
  errorText = text;
  CloseDBFiles();
  if (recycled == Recycled::kBoth) undoRecycling(recycledFrom, baseName);
  for (size_t i = 0; i < kFiles; ++i)
    if (!existed[i]) ::unlink(Names::path(baseName, Names::kAll[i]).c_str());
  return code != 0 ? code : -1;
}

bool RecordingFiles::MoveOnIntoRecycleFile() {
  if (!m_noSpace || m_recycleFile.size() < 2) return false;
  m_noSpace = false;
  if (m_recordIndex > 0) {
    debug(5, "No space left for " + m_file + ": going on in the recording offered for reuse.");
    CreateNewDBFile(kFileTimeNow);
    return true;
  }
  // Nothing of it reached the disk: its files (a pre-sized `.bin` among
  // them) only take room, and the next open of the name takes the offer.
  CloseDBFiles();
  for (const std::string_view ext : Names::kDeleteOrder) ::unlink(Names::path(m_basePath, ext).c_str());
  debug(5, "No space left for " + m_file + ": it is made again from the recording offered for reuse.");
  return true;
}

void RecordingFiles::CloseDBFiles() {
  m_openedFile.clear();
  for (auto* f : {&m_binFile, &m_idxFile, &m_id2File}) {
    if (*f > BvFsTools::kNoFileNumber) m_fsTools.CloseFile(*f);
    *f = kNotOpen;
  }
}

int32_t RecordingFiles::FindLastValidIndexRecord(const std::string& path, FrameIndexRecord& record,
                                                 const IndexSearchLimits& limits) {
  const platform::File file = platform::File::open(path, O_RDONLY);
  if (!file.valid()) return -1;
  const int64_t len = file.length();
  if (len < 0) return -1;
  const int64_t n = len / static_cast<int64_t>(FrameIndexRecord::kSize);
  if (n <= limits.firstRecord) return -1;
  int64_t lo = limits.firstRecord < 0 ? 0 : limits.firstRecord;
  int64_t hi = std::min<int64_t>(n - 1, limits.lastRecord);
  if (hi < lo) return -1;
  char buf[FrameIndexRecord::kSize];
  while (true) {
    const int64_t mid = lo + (hi - lo + 1) / 2;
    if (file.readAt(buf, sizeof buf, mid * static_cast<int64_t>(FrameIndexRecord::kSize)) != 0) return -1;
    const FrameIndexRecord r = FrameIndexRecord::fromBytes(std::string_view(buf, sizeof buf));
    if (holdsFrameWithin(r, limits)) {
      record = r;
      if (mid == lo) return static_cast<int32_t>(mid);
      lo = mid;
    } else {
      if (mid == lo) return -1;
      hi = mid - 1;
    }
  }
}

void RecordingFiles::ResumeDBFile() {
  const std::string base = basePath();
  const std::string idxPath = Names::path(base, Names::kIndex);
  const std::string id2Path = Names::path(base, Names::kSegments);
  if (!regularFileExists(idxPath) || !regularFileExists(id2Path)) {
    CreateNewDBFile(kFileTimeNow);
    return;
  }
  SegmentRecord seg;
  int64_t id2Length = 0;
  {
    const platform::File id2 = platform::File::open(id2Path, O_RDONLY);
    id2Length = id2.valid() ? id2.length() : -1;
    const auto recSize = static_cast<int64_t>(SegmentRecord::kSize);
    char buf[SegmentRecord::kSize];
    if (id2Length < recSize || id2Length % recSize != 0 || id2.readAt(buf, sizeof buf, id2Length - recSize) != 0) {
      CreateNewDBFile(kFileTimeNow);
      return;
    }
    seg = SegmentRecord::fromBytes(std::string_view(buf, sizeof buf));
    m_segmentIndex = static_cast<int32_t>(id2Length / recSize - 1);
    m_recordIndex = seg.endFrame;
  }
  if (seg.endFrame < 0) {
    CreateNewDBFile(kFileTimeNow);
    return;
  }
  FrameIndexRecord last;
  {
    const platform::File idx = platform::File::open(idxPath, O_RDONLY);
    const auto recSize = static_cast<int64_t>(FrameIndexRecord::kSize);
    char buf[FrameIndexRecord::kSize];
    if (!idx.valid() || idx.length() < (static_cast<int64_t>(seg.endFrame) + 1) * recSize ||
        idx.readAt(buf, sizeof buf, static_cast<int64_t>(seg.endFrame) * recSize) != 0) {
      CreateNewDBFile(kFileTimeNow);
      return;
    }
    last = FrameIndexRecord::fromBytes(std::string_view(buf, sizeof buf));
  }
  // A record whose data lies past the end of `.bin` names bytes that never
  // reached the disk, and one stamped before its segment began is an older
  // recording's (a recycled index whose new record was lost): neither is
  // trusted, and only records stamped within the last segment count.
  IndexSearchLimits limits;
  limits.firstRecord = seg.startFrame;
  limits.binLength = std::max<int64_t>(fileLength(Names::path(base, Names::kData)), 0);
  limits.notBeforeDate = seg.startDate;
  limits.notBeforeTime = seg.startTime;
  // A repair only ever shortens the segment.
  limits.lastRecord = seg.endFrame;
  if (holdsFrameWithin(last, limits)) {
    m_recordIndex = seg.endFrame + 1;
    m_binPosition = static_cast<int64_t>(last.position) + last.length;
    resetFilterChain();
    return;
  }
  FrameIndexRecord found;
  const int32_t foundIndex = FindLastValidIndexRecord(idxPath, found, limits);
  if (foundIndex >= 0 && foundIndex > seg.startFrame) {
    const platform::File id2 = platform::File::open(id2Path, O_RDWR);
    const int64_t len2 = id2.valid() ? id2.length() : -1;
    if (len2 >= static_cast<int64_t>(SegmentRecord::kSize)) {
      debug(10, "File " + base + " was corrupted. Data repaired. " +
                    std::to_string(static_cast<int64_t>(seg.endFrame) - foundIndex) + " frames lost.");
      seg.endFrame = foundIndex;
      seg.endTime = found.time;
      seg.endDate = found.date;
      id2.writeAt(seg.toBytes(), len2 - static_cast<int64_t>(SegmentRecord::kSize));
    }
  }
  CreateNewDBFile(kFileTimeNow);
}

}  // namespace varnel
