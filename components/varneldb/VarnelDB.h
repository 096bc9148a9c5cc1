#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "components/varneldb/FileBlockRecord.h"
#include "components/varneldb/RecordingReader.h"

namespace varnel {

// The recording index of one source (all recordings in its folder) or of one
// recording opened as a file track. It numbers the recordings (file ids from
// 1, in time order, never reused) and their segments (blocks from 1, in time
// order, never renumbered), answers which block holds a moment, follows the
// source's current segment as the host feeds it, keeps the newest frame that
// is not yet in the files, and forgets old recordings for storage
// housekeeping. Blocks of forgotten recordings are "gone", wherever the
// recording stood: their indices stay reserved, so that walks by block index
// stay valid, and lookups pass over them as time without recording. Gone
// blocks at the front are counted by GetBlockOffset.
//
// For itself it reads only `.id2` records and the `.idx` record of each
// block's last frame; playback reads the recordings through its reader
// (RecordingReader), which it empties of a recording as it forgets it.
class VarnelDB {
 public:
  VarnelDB() = default;
  // identityCheck: how often the reader makes sure that the files it holds
  // open are still the ones under the recordings' names.
  explicit VarnelDB(std::chrono::milliseconds identityCheck) : m_reader(identityCheck) {}
  ~VarnelDB();
  VarnelDB(const VarnelDB&) = delete;
  VarnelDB& operator=(const VarnelDB&) = delete;

  // With (a, b) = (-1, 0) path is the base path of one recording (a file
  // track); otherwise it is a source's folder, with or without a trailing
  // "/", holding every recording with a 12-digit name (none while the folder
  // does not exist yet). Answers the number of recordings found.
  int32_t Open(int16_t id, const std::string& path, int32_t a, int32_t b);
  // Forgets everything; the object is free again.
  void Close();
  // True when never opened or closed, and for a file-track object whose last
  // playback element has let it go.
  bool IsFree() const;
  int16_t GetNGNID() const { return m_id; }

  // Playback elements announce themselves, so that a file-track object is
  // free again once no element shows it.
  void attachViewer();
  void detachViewer();

  // --- blocks ---
  // Lookups answer blocks that are not gone.
  // The last block whose first frame is not later than the moment; -1 when none.
  int32_t GetBlockIndex(int32_t date, int32_t time) const;
  // The first block whose last frame is not earlier than the moment; -1 when none.
  int32_t GetNextBlockIndex(int32_t date, int32_t time) const;
  // The last block whose first frame is not later than the moment; -1 when none.
  int32_t GetPreviousBlockIndex(int32_t date, int32_t time) const;
  // The block's record; for a gone or unknown block a record with file id 0
  // and no records (last below first).
  FileBlockRecord GetFileBlock(int32_t block) const;
  // The highest block index; 0 when none.
  int32_t GetBlockCount() const;
  // Blocks with an index not above this are gone (and others may be).
  int32_t GetBlockOffset() const { return m_blockOffset; }
  // Drops the records of gone blocks from memory (indices stay reserved).
  void ClearForgottenBlocks();

  // --- files ---
  // Base path (no extension) of a file id; "" when unknown.
  std::string GetFileName(int32_t fileId) const;
  std::string GetFileNameByIndex(int32_t fileIndex) const { return GetFileName(fileIndex); }
  // Start of the recording as a date value: its first frame, else its name.
  double GetFileTime(int32_t fileIndex) const;
  // `.bin` size in MB (truncated), as last seen; 0 when unknown.
  int16_t GetFileSizeMB(int32_t fileIndex) const;
  // The oldest recording still listed; 0 when none.
  int32_t Getoldestfileindex() const;
  // Drops the oldest recording; answers its base path ("" when none).
  std::string ForgetOldestFile();
  // File id of a recording by its base name (12 digits) or base path; -1 when not listed.
  int32_t FindFileIndex(const std::string& baseName) const;
  // Forgets a recording and its blocks, here and in every other open index
  // that lists it (a file track of it too). True when the recording is no
  // longer listed afterwards.
  bool RemoveFileIndex(int32_t fileIndex);
  // Every open index forgets the recording with this base path (deleted,
  // moved or handed for reuse by the program), whether or not a source lists it.
  static void ForgetEverywhere(const std::string& basePath);
  int32_t GetFileCount() const { return static_cast<int32_t>(m_files.size()); }
  // Reads again the recordings whose files the reader found deleted or
  // replaced under their names (read from the old files meanwhile): their
  // blocks are gone. A replaced recording becomes a new file id whose
  // segments take the old blocks' places where they fit in time, or follow
  // every block when later than all (no walk or lookup turns back), else
  // wait for the next Open. A deleted one stays listed, without blocks,
  // until it is forgotten. The live feed calls it.
  void RefreshChangedFiles();

  // --- reading recordings (playback) ---
  // Through one reader per index, shared by its viewers: files stay open,
  // and only recordings still listed are read (ENOENT otherwise).
  // Record `record` of the recording's `.idx` (FrameIndexRecord::kSize bytes
  // into out); written: the highest record known to be written.
  int ReadIndexRecord(int32_t fileId, int32_t record, int32_t written, char* out) const;
  // Up to size bytes of the `.idx` (ReadIndex) or `.bin` (ReadData) from
  // the 0-based offset; got says how many.
  int ReadIndex(int32_t fileId, char* out, size_t size, int64_t offset, size_t& got) const;
  int ReadData(int32_t fileId, char* out, size_t size, int64_t offset, size_t& got) const;
  // The `.bin`'s length (seen again when below atLeast); -1 when unreadable.
  int64_t DataLength(int32_t fileId, int64_t atLeast) const;
  // The last `.idx` record of the recording's newest block; -1 when none.
  int32_t GetFileLastRecord(int32_t fileId) const;
  const RecordingReader& reader() const { return m_reader; }
  // The budget that playback's open files count in.
  void setDescriptorBudget(std::shared_ptr<DescriptorBudget> budget) {
    m_reader.setDescriptorBudget(std::move(budget));
  }

  // --- the live feed ---
  // The engine's current segment of its current recording as known so far.
  // Answers a report for the log when a recording or segment is new, else "".
  std::string UpdateSegmentInfo(int16_t srcId, int32_t startDate, int32_t startTime, int32_t startFrame,
                                int32_t endDate, int32_t endTime, int32_t endFrame, const std::string& fileName,
                                int32_t fileSizeMB);
  void SetBufferedFrame(std::string data, uint8_t dataType, int32_t date, int32_t time);
  void ClearBufferedFrame();
  bool HasBufferedFrame() const { return m_hasBuffered; }
  void GetBufferedFrame(std::string& data, uint8_t& dataType, int32_t& date, int32_t& time) const;
  // The held frame's stamp and its bytes in place, so that a reader that
  // already shows it copies nothing.
  void GetBufferedFrameStamp(uint8_t& dataType, int32_t& date, int32_t& time) const;
  const std::string& BufferedFrameData() const { return m_bufferedData; }
  // Sign of (buffered frame's moment - (date, time)); 1 when none is held.
  int32_t CompareBufferedFrameTime(int32_t date, int32_t time) const;

  // --- diagnostics ---
  std::string GetDBInfo() const;
  std::string GetBlockInfo() const;

 private:
  struct FileEntry {
    std::string basePath;
    std::string key;      // basePath in one spelling, to match other indexes' entries
    double nameTime = 0;  // from the 12-digit name; 0 when it has none
    int64_t binSize = 0;
    bool listed = true;
  };

  // The block record of a segment, with its last frame's stamp read from `.idx`.
  FileBlockRecord makeBlock(int32_t fileId, int32_t segmentIndex, int32_t startFrame, int32_t startTime,
                            int32_t startDate, int32_t endFrame, int32_t endTime, int32_t endDate) const;
  // The first (or last) record from..to of a recording's `.idx` that holds
  // a frame, with its stamp; -1 when none.
  int32_t findFrame(int32_t fileId, int32_t from, int32_t to, bool first, int32_t& date, int32_t& time) const;
  // Reads the `.id2` of a recording from its newest known segment on (all
  // of it when none is known): that block's end is renewed, segments not
  // yet known that start before beforeFrame are appended.
  void refreshSegments(int32_t fileId, int32_t beforeFrame);
  int32_t addFile(const std::string& basePath);
  // Adds, with their segments, the recordings of fileName's folder made
  // after the newest one known and before fileName; answers their number.
  int32_t addRecordingsBefore(const std::string& fileName);
  void recomputeOffset();
  // The blocks of a recording replaced by hand (fresh) take the places of its
  // old blocks (slots, old) where they fit in time, else follow every block
  // when they are later than all, else are left out until the next Open.
  void placeReplacement(const std::vector<size_t>& slots, const std::vector<FileBlockRecord>& old,
                        const std::vector<FileBlockRecord>& fresh);
  // Forgets a listed recording in this index only.
  void forgetHere(int32_t fileId);
  // Indexes from their Open to their Close, so that forgetting reaches them
  // all: a list through the objects themselves, which needs no storage that
  // could be destroyed before the last of them.
  void linkOpen();
  void unlinkOpen();
  static constinit inline VarnelDB* s_firstOpen = nullptr;
  VarnelDB* m_prevOpen = nullptr;
  VarnelDB* m_nextOpen = nullptr;
  const FileBlockRecord* block(int32_t index) const;

  int16_t m_id = 0;
  std::string m_path;
  int32_t m_openA = 0;
  int32_t m_openB = 0;
  bool m_open = false;
  bool m_fileTrack = false;
  int32_t m_viewers = 0;
  bool m_hadViewer = false;

  std::vector<FileEntry> m_files;         // file id i at index i - 1
  std::vector<FileBlockRecord> m_blocks;  // block index m_blockBase + 1 + i at index i
  int32_t m_blockBase = 0;                // blocks up to this index are dropped from memory
  int32_t m_blockOffset = 0;              // blocks up to this index are gone

  mutable RecordingReader m_reader;  // a cache: reading changes nothing the index answers

  bool m_hasBuffered = false;
  std::string m_bufferedData;
  uint8_t m_bufferedType = 0;
  int32_t m_bufferedDate = 0;
  int32_t m_bufferedTime = 0;
};

}  // namespace varnel
