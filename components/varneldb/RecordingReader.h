#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "components/varneldb/DescriptorBudget.h"
#include "platform/File.h"

namespace varnel {

// Playback's reads of one index's recordings. Each recording's `.idx` and
// `.bin` stay open from request to request (opening them for every frame
// cost more than the reads), and the `.idx` pages a frame was located in
// stay in memory, so that locating a moment costs no system call once its
// pages are known. Bounded: a few recordings open, a few MiB of pages.
//
// Nothing read is served for longer than it is true: a page is trusted up
// to the records known to be written when it was read (the rest of a
// pre-allocated or recycled index is zeros or another recording's), a
// recording that is forgotten lets its descriptors go at once (storage
// housekeeping frees the space only then), and a recording whose files were
// deleted or replaced under its name is "changed" (identity checked at most
// once per check interval, and whenever a file is opened): the files still
// open are the old recording's and are read until the index has read the
// recording again (settle); files not open are never opened for it
// meanwhile, so nothing of another recording is served by the segments of
// the first. A file written over in place is read no more at once.
//
// With a descriptor budget, every descriptor it keeps counts in that budget,
// and its least recently used recording's files may be closed for another's
// (they open again when next read).
class RecordingReader : private DescriptorBudget::Holder {
 public:
  static constexpr int32_t kPageRecords = 256;
  static constexpr size_t kMaxPages = 2048;        // about 9 MiB of index
  static constexpr size_t kMaxOpenRecordings = 8;  // two descriptors each

  explicit RecordingReader(std::chrono::milliseconds checkInterval = std::chrono::milliseconds(1000))
      : m_checkInterval(checkInterval) {}
  ~RecordingReader() override;
  RecordingReader(const RecordingReader&) = delete;
  RecordingReader& operator=(const RecordingReader&) = delete;

  // The budget its descriptors count in (none: unbounded but for
  // kMaxOpenRecordings); files open now are closed first.
  void setDescriptorBudget(std::shared_ptr<DescriptorBudget> budget);

  // Record `record` (18 bytes) of the recording's index into out; written is
  // the highest record known to be written. 0 or the system's error number
  // (EIO: the index ends before).
  int readRecord(int32_t fileId, const std::string& basePath, int32_t record, int32_t written, char* out);
  // Records read directly (not kept): up to size bytes from offset.
  int readIndex(int32_t fileId, const std::string& basePath, char* out, size_t size, int64_t offset, size_t& got);
  // Frame data: up to size bytes of the `.bin` from the 0-based offset.
  int readData(int32_t fileId, const std::string& basePath, char* out, size_t size, int64_t offset, size_t& got);
  // The `.bin`'s length, as last seen unless less than atLeast; -1 on failure.
  int64_t dataLength(int32_t fileId, const std::string& basePath, int64_t atLeast);

  // The recording no longer belongs to the index: its files are closed.
  void forget(int32_t fileId);
  // Every file closed and every page dropped; what is known of the
  // recordings' files stays.
  void clear();
  // Everything forgotten: the file ids may name other recordings from now on.
  void reset();

  // The files under the name are the ones the index reads the recording
  // from: a file opened later must be the same.
  void expect(int32_t fileId, const std::string& basePath);
  // Recordings whose files were found deleted or replaced, in the order found.
  const std::vector<int32_t>& changedRecordings() const { return m_changed; }
  bool changed(int32_t fileId) const;
  // The index has read the recording again (or let it go): it is read anew.
  void settle(int32_t fileId);

  // For tests: descriptors held, pages kept, and entries of the page tables.
  size_t openDescriptors() const;
  size_t pagesKept() const { return m_pageCount; }
  size_t pageSlots() const;

 private:
  struct Page {
    std::string bytes;
    int32_t trusted = 0;  // records from the page's start known written when read
  };
  // Which file a name stands for: an inode number may be reused by a file
  // made after the first was deleted, its birth time is not.
  struct FileStamp {
    dev_t dev = 0;
    ino_t ino = 0;
    int64_t bornSeconds = 0;
    uint32_t bornNanoseconds = 0;
    int64_t size = -1;  // -1: no file
    bool sameFile(const FileStamp& o) const {
      return dev == o.dev && ino == o.ino && bornSeconds == o.bornSeconds && bornNanoseconds == o.bornNanoseconds;
    }
  };
  // Of an open file (fd) or of a name (fd -1); size -1 when there is none.
  static FileStamp stampOf(int fd, const std::string& path);
  struct Recording {
    int32_t fileId = 0;
    platform::File idx;
    platform::File bin;
    FileStamp idxStamp;
    FileStamp binStamp;
    int64_t idxLength = 0;
    int64_t binLength = -1;
    std::chrono::steady_clock::time_point checked;
    uint64_t used = 0;
    std::vector<std::unique_ptr<Page>> pages;  // by page number
  };

  // The recording's entry with its `.idx` (or `.bin`) open: 0 or the error.
  int open(int32_t fileId, const std::string& basePath, bool data, Recording*& out);
  enum class Sameness { Same, Replaced, OverwrittenInPlace };  // in rising order of harm
  struct Identity {
    FileStamp idx;
    FileStamp bin;
  };
  // The files open against the ones under the name.
  static Sameness sameFiles(const Recording& r, const std::string& basePath);
  // The slot of a recording's entry; m_open.size() when none.
  size_t slotOf(int32_t fileId) const;
  static std::chrono::steady_clock::time_point now();
  Recording* find(int32_t fileId) const;
  void drop(size_t slot);
  void evictPages();
  // Closes the recording's files, giving their descriptors back.
  void closeFiles(Recording& r);
  void gaveBack(size_t count);
  uint64_t oldestUse() const override;
  bool closeOldest() override;

  std::chrono::milliseconds m_checkInterval;
  std::vector<std::unique_ptr<Recording>> m_open;
  static constexpr uint32_t kCallsPerClockRead = 16;
  uint32_t m_callsSinceClock = 0;
  std::vector<int32_t> m_changed;
  std::unordered_map<int32_t, Identity> m_known;  // by file id, kept when its entry is dropped
  static constexpr size_t kEvictionParts = 8;
  size_t m_evictions = 0;
  uint64_t m_useCounter = 0;
  size_t m_pageCount = 0;
  std::shared_ptr<DescriptorBudget> m_budget;
  size_t m_held = 0;                     // descriptors counted in the budget
  const Recording* m_opening = nullptr;  // not to be closed while it opens
};

}  // namespace varnel
