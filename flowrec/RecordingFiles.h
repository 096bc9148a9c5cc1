#pragma once

#include <climits>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "components/recordformat/FrameIndexRecord.h"
#include "flowrec/BvFsTools.h"
#include "platform/Clock.h"

namespace varnel {

// What else an `.idx` record must satisfy to count as a saved frame when the
// last one is searched for.
struct IndexSearchLimits {
  int32_t firstRecord = 0;         // the search starts here
  int32_t lastRecord = INT32_MAX;  // and ends here at the latest
  int64_t binLength = -1;          // >= 0: the record's data lies within this length
  int32_t notBeforeDate = 0;       // the record is stamped at or after this
  int32_t notBeforeTime = 0;
};

// The recording a source writes into: its name and start time, the limits
// that end it, the write positions inside it, and its three open files
// (`.bin` frame data, `.idx` frame records, `.id2` segment records). Decides
// when a recording is full, names and registers the next one, opens the files
// (taking over an offered old recording or pre-sizing the data file), and on
// start resumes or repairs the recording the registry names.
//
// The stream engine control owns one and forwards to it; the saver
// (FrameSaver) writes through it.
class RecordingFiles {
 public:
  static constexpr int64_t kMegabyte = 1048576;
  // A time-limited recording never holds more frame data than this.
  static constexpr int64_t kTimeLimitedMaxBytes = 2000 * kMegabyte;

  // File limit types: a recording ends at a size or after a time.
  static constexpr uint8_t kLimitBySize = 0;
  static constexpr uint8_t kLimitByTime = 1;
  // Answers of CheckFileLimit.
  static constexpr int32_t kFits = -1;
  static constexpr int32_t kFullBySize = 0;
  static constexpr int32_t kFullByTime = 1;
  // File times: no recording to resume yet; for CreateNewDBFile, now.
  static constexpr double kNoFileTime = 0;
  static constexpr double kFileTimeNow = -1;
  // The file number of a recording file that is not open.
  static constexpr BvFsTools::FileNumber kNotOpen = -1;

  explicit RecordingFiles(std::shared_ptr<const platform::Clock> clock = platform::Clock::system());
  RecordingFiles(const RecordingFiles&) = delete;
  RecordingFiles& operator=(const RecordingFiles&) = delete;
  ~RecordingFiles();

  // Reports (level, text); the control raises them as its DebugEvent.
  std::function<void(uint8_t level, const std::string& text)> onDebugEvent;
  // The control's ResetFilterChain (filters reset). A new segment is marked
  // pending here whether or not this is set.
  std::function<void()> onResetFilterChain;
  // Stores values of the current recording under the source's registry key,
  // as one change: ("File", 12-digit name) and ("FileTime", 16 hex digits).
  using RegistryValues = std::vector<std::pair<std::string, std::string>>;
  std::function<void(const RegistryValues& values)> onRegistrySet;

  // --- configuration (read from the registry by the control) ---
  const std::string& DBPath() const { return m_dbPath; }
  // The next recording is made there; the open one is not moved.
  void setDBPath(std::string path) { m_dbPath = std::move(path); }
  // The current recording's 12-digit name.
  const std::string& FileName() const { return m_file; }
  void setFileName(std::string name) {
    m_file = std::move(name);
    m_basePath = m_recordingFolder + m_file;
  }
  double fileTime() const { return m_fileTime; }
  void setFileTime(double value) { m_fileTime = value; }
  int16_t fileLimitValue() const { return m_fileLimitValue; }
  void setFileLimitValue(int16_t value) { m_fileLimitValue = value; }
  uint8_t fileLimitType() const { return m_fileLimitType; }
  void setFileLimitType(uint8_t value) { m_fileLimitType = value; }
  int16_t preAllocationBlock() const { return m_preAllocationBlock; }
  void setPreAllocationBlock(int16_t value) { m_preAllocationBlock = value; }
  const std::string& GetRecycleFile() const { return m_recycleFile; }
  void SetRecycleFile(std::string recycleFile) { m_recycleFile = std::move(recycleFile); }
  void UseFastPreallocation(bool value) { m_useFastPreallocation = value; }

  // --- write positions ---
  int64_t binPosition() const { return m_binPosition; }
  void setBinPosition(int64_t value) { m_binPosition = value; }
  int32_t recordIndex() const { return m_recordIndex; }
  void setRecordIndex(int32_t value) { m_recordIndex = value; }
  int32_t segmentIndex() const { return m_segmentIndex; }
  void setSegmentIndex(int32_t value) { m_segmentIndex = value; }
  // The next saved frame starts a new segment.
  bool newSegment() const { return m_newSegment; }
  void setNewSegment(bool value) { m_newSegment = value; }

  // --- open files ---
  BvFsTools::FileNumber binFile() const { return m_binFile; }
  BvFsTools::FileNumber idxFile() const { return m_idxFile; }
  BvFsTools::FileNumber id2File() const { return m_id2File; }
  const std::string& openedFile() const { return m_openedFile; }
  // Folder and name of the current recording: the folder is m_dbPath as it
  // was when the recording was made or resumed, so a new DBPath applies to
  // the next recording and the open one is not moved.
  const std::string& basePath() const { return m_basePath; }
  const BvFsTools& fsTools() const { return m_fsTools; }

  // Start of a run: positions back to the start, then the recording that the
  // registry names (a file time other than kNoFileTime) is resumed, or a new
  // one made.
  void PrepareRun();

  // kFits when a frame of frameLength bytes still fits at m_binPosition;
  // kFullBySize when it does not fit by size; kFullByTime when the time limit
  // has passed. A frame always fits into a recording that holds no data yet.
  int32_t CheckFileLimit(int64_t frameLength);
  // Starts a new recording (the files appear at the first save). fileTime
  // exactly kFileTimeNow means now.
  void CreateNewDBFile(double fileTime);
  // 0 when the three files of baseName are open (already, or now); else the
  // system's error number with its text in errorText. After any failure the
  // files are closed, the files this call made are gone again, and an old
  // recording it took over is given back whole (and offered again).
  int32_t OpendDBFiles(const std::string& baseName, std::string& errorText);
  void CloseDBFiles();
  void EnsureDBPath();
  // A write or open of the current recording failed for lack of space.
  void NoteNoSpace() { m_noSpace = true; }
  // Frames were written again.
  void ClearNoSpace() { m_noSpace = false; }
  // After a failure for lack of space, with a recording offered for reuse:
  // the next save goes into the offered recording, whose room is already on
  // the disk, instead of waiting for the current one to fill up, which it
  // never would on a full drive. A current recording that holds no frame is
  // removed; one that does is closed as it stands. True when it moved on.
  bool MoveOnIntoRecycleFile();
  // Continues the recording named by m_file after its last intact frame, or
  // repairs its last segment record and starts a new recording.
  void ResumeDBFile();

  using IndexSearchLimits = varnel::IndexSearchLimits;
  // Number of the last `.idx` record whose position is 1 or more (binary
  // search, assuming such records run unbroken from the first one searched);
  // -1 when none.
  static int32_t FindLastValidIndexRecord(const std::string& path, FrameIndexRecord& record,
                                          const IndexSearchLimits& limits = {});

  // Name parts of a new recording from the local clock.
  std::string TodayAsYYMMDD() const;
  std::string NowAsHHMMSS() const;
  // The 12-digit name YYMMDDHHMMSS of a moment.
  static std::string RecordingName(const platform::LocalDateTime& moment);

 private:
  // Local now as a date value (days, fraction = time of day).
  double nowValue() const;
  void debug(uint8_t level, const std::string& text) const;
  void resetFilterChain();
  std::string uniqueRecordingName(const std::string& previous) const;
  // What a recycling moved: nothing (the old recording is whole), both of
  // its files (its `.id2` still to go), or only its data.
  enum class Recycled { kNothing, kBoth, kDataOnly };
  Recycled recycleInto(const std::string& baseName);
  void undoRecycling(const std::string& from, const std::string& baseName);
  void fastPreallocate(const std::string& baseName);

  std::shared_ptr<const platform::Clock> m_clock;
  BvFsTools m_fsTools;

  std::string m_dbPath;
  std::string m_recordingFolder;
  std::string m_basePath;  // m_recordingFolder + m_file, asked for at every save
  std::string m_file;
  double m_fileTime = kNoFileTime;
  int16_t m_fileLimitValue = 10;
  uint8_t m_fileLimitType = kLimitBySize;
  int16_t m_preAllocationBlock = 1;
  std::string m_recycleFile;
  bool m_useFastPreallocation = false;
  bool m_noSpace = false;

  int64_t m_binPosition = 1;
  int32_t m_recordIndex = 0;
  int32_t m_segmentIndex = -1;
  bool m_newSegment = true;

  BvFsTools::FileNumber m_binFile = kNotOpen;
  BvFsTools::FileNumber m_idxFile = kNotOpen;
  BvFsTools::FileNumber m_id2File = kNotOpen;
  std::string m_openedFile;
};

}  // namespace varnel
