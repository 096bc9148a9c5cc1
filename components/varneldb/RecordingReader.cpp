#include "components/varneldb/RecordingReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "components/recordformat/FrameIndexRecord.h"
#include "components/recordformat/RecordingFileNames.h"

namespace varnel {
namespace {

using Names = RecordingFileNames;

constexpr int64_t kRecordSize = FrameIndexRecord::kSize;

}  // namespace

RecordingReader::~RecordingReader() { clear(); }

void RecordingReader::setDescriptorBudget(std::shared_ptr<DescriptorBudget> budget) {
  clear();
  m_budget = std::move(budget);
}

void RecordingReader::gaveBack(size_t count) {
  if (!m_budget) return;
  for (size_t k = 0; k < count && m_held > 0; ++k, --m_held) m_budget->giveBack();
  if (m_held == 0) m_budget->leave(*this);
}

void RecordingReader::closeFiles(Recording& r) {
  const size_t open = (r.idx.valid() ? 1 : 0) + (r.bin.valid() ? 1 : 0);
  r.idx.close();
  r.bin.close();
  gaveBack(open);
}

uint64_t RecordingReader::oldestUse() const {
  uint64_t oldest = 0;
  for (const auto& r : m_open) {
    if (r.get() == m_opening || (!r->idx.valid() && !r->bin.valid())) continue;
    if (oldest == 0 || r->used < oldest) oldest = r->used;
  }
  return oldest;
}

bool RecordingReader::closeOldest() {
  Recording* oldest = nullptr;
  for (const auto& r : m_open) {
    if (r.get() == m_opening || (!r->idx.valid() && !r->bin.valid())) continue;
    if (oldest == nullptr || r->used < oldest->used) oldest = r.get();
  }
  if (oldest == nullptr) return false;
  // The entry and its pages stay: only the descriptors go.
  closeFiles(*oldest);
  return true;
}

std::chrono::steady_clock::time_point RecordingReader::now() {
  // The coarse clock is the cheap one; a second's check needs no finer.
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return std::chrono::steady_clock::time_point(std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec));
}

int RecordingReader::open(int32_t fileId, const std::string& basePath, bool data, Recording*& out) {
  out = nullptr;
  if (fileId < 1 || basePath.empty()) return ENOENT;
  Recording* r = find(fileId);
  // The clock is read every few calls: a located frame asks for a dozen
  // records, so a request or two at most passes between two readings.
  if (r != nullptr && (m_checkInterval.count() == 0 || ++m_callsSinceClock >= kCallsPerClockRead)) {
    m_callsSinceClock = 0;
    const auto t = now();
    if (!changed(fileId) && t - r->checked >= m_checkInterval) {
      r->checked = t;
      const Sameness same = sameFiles(*r, basePath);
      // The files open are still the old recording's, whole: they are read
      // until the index has read the new ones. Written over in place, they
      // are not.
      if (same != Sameness::Same) m_changed.push_back(fileId);
      if (same == Sameness::OverwrittenInPlace) {
        drop(slotOf(fileId));
        return ENOENT;
      }
    }
  }
  if (r == nullptr) {
    if (changed(fileId)) return ENOENT;
    if (m_open.size() >= kMaxOpenRecordings) {
      size_t oldest = 0;
      for (size_t i = 1; i < m_open.size(); ++i) {
        if (m_open[i]->used < m_open[oldest]->used) oldest = i;
      }
      drop(oldest);
    }
    auto fresh = std::make_unique<Recording>();
    fresh->fileId = fileId;
    fresh->checked = now();
    m_open.push_back(std::move(fresh));
    r = m_open.back().get();
  }
  r->used = m_budget ? m_budget->nextUse() : ++m_useCounter;
  platform::File& file = data ? r->bin : r->idx;
  if (file.valid()) {
    out = r;
    return 0;
  }
  // Never the files now under the name for the segments of the old ones.
  if (changed(fileId)) return ENOENT;
  if (m_budget) {
    m_opening = r;
    const bool taken = m_budget->takeForCache();
    m_opening = nullptr;
    if (!taken) {
      if (!r->idx.valid() && !r->bin.valid()) drop(slotOf(fileId));
      return EMFILE;
    }
    if (m_held++ == 0) m_budget->enlist(*this);
  }
  const auto fail = [&](int code) {
    file.close();
    gaveBack(m_budget ? 1 : 0);
    if (!r->idx.valid() && !r->bin.valid()) drop(slotOf(fileId));
    return code;
  };
  file = platform::File::open(Names::path(basePath, data ? Names::kData : Names::kIndex), O_RDONLY);
  if (!file.valid()) {
    const int code = errno != 0 ? errno : EIO;
    // Missing while the other file is open: the recording may have been
    // removed since.
    if ((r->idx.valid() || r->bin.valid()) && sameFiles(*r, basePath) != Sameness::Same) m_changed.push_back(fileId);
    return fail(code);
  }
  const FileStamp stamp = stampOf(file.fd(), {});
  if (stamp.size < 0) return fail(errno != 0 ? errno : EIO);
  // Not the file that stood under the name when the index read the recording.
  Identity& known = m_known[fileId];
  FileStamp& expected = data ? known.bin : known.idx;
  if (expected.size >= 0 && !stamp.sameFile(expected)) {
    m_changed.push_back(fileId);
    return fail(ENOENT);
  }
  expected = stamp;
  (data ? r->binStamp : r->idxStamp) = stamp;
  (data ? r->binLength : r->idxLength) = stamp.size;
  out = r;
  return 0;
}

RecordingReader::Recording* RecordingReader::find(int32_t fileId) const {
  for (const auto& e : m_open) {
    if (e->fileId == fileId) return e.get();
  }
  return nullptr;
}

size_t RecordingReader::slotOf(int32_t fileId) const {
  size_t i = 0;
  while (i < m_open.size() && m_open[i]->fileId != fileId) ++i;
  return i;
}

RecordingReader::FileStamp RecordingReader::stampOf(int fd, const std::string& path) {
  struct statx st {};
  FileStamp stamp;
  const int failed = fd >= 0 ? ::statx(fd, "", AT_EMPTY_PATH, STATX_INO | STATX_SIZE | STATX_BTIME, &st)
                             : ::statx(AT_FDCWD, path.c_str(), 0, STATX_INO | STATX_SIZE | STATX_BTIME, &st);
  if (failed != 0) return stamp;
  stamp.dev = makedev(st.stx_dev_major, st.stx_dev_minor);
  stamp.ino = st.stx_ino;
  // File systems without birth times leave it out: inode numbers decide.
  if ((st.stx_mask & STATX_BTIME) != 0) {
    stamp.bornSeconds = st.stx_btime.tv_sec;
    stamp.bornNanoseconds = st.stx_btime.tv_nsec;
  }
  stamp.size = static_cast<int64_t>(st.stx_size);
  return stamp;
}

RecordingReader::Sameness RecordingReader::sameFiles(const Recording& r, const std::string& basePath) {
  const auto check = [&](const platform::File& f, std::string_view ext, const FileStamp& open, int64_t length) {
    if (!f.valid()) return Sameness::Same;
    const FileStamp now = stampOf(-1, Names::path(basePath, ext));
    if (now.size < 0 || !now.sameFile(open)) return Sameness::Replaced;
    // Recordings only grow: a shorter file is another one written over it.
    return now.size < length ? Sameness::OverwrittenInPlace : Sameness::Same;
  };
  return std::max(check(r.idx, Names::kIndex, r.idxStamp, r.idxLength),
                  check(r.bin, Names::kData, r.binStamp, r.binLength));
}

void RecordingReader::expect(int32_t fileId, const std::string& basePath) {
  Identity& known = m_known[fileId];
  known.idx = stampOf(-1, Names::path(basePath, Names::kIndex));
  known.bin = stampOf(-1, Names::path(basePath, Names::kData));
}

bool RecordingReader::changed(int32_t fileId) const {
  return !m_changed.empty() && std::find(m_changed.begin(), m_changed.end(), fileId) != m_changed.end();
}

void RecordingReader::settle(int32_t fileId) { forget(fileId); }

void RecordingReader::drop(size_t slot) {
  closeFiles(*m_open[slot]);
  for (const auto& p : m_open[slot]->pages) m_pageCount -= p ? 1 : 0;
  m_open.erase(m_open.begin() + static_cast<std::ptrdiff_t>(slot));
}

void RecordingReader::evictPages() {
  // An eighth of the pages goes, a different eighth each time: what every
  // search passes is read again soon, the rest of the working set stays.
  const size_t turn = m_evictions++ % kEvictionParts;
  for (const auto& r : m_open) {
    for (size_t p = turn; p < r->pages.size(); p += kEvictionParts) {
      if (r->pages[p]) {
        r->pages[p].reset();
        --m_pageCount;
      }
    }
  }
}

int RecordingReader::readRecord(int32_t fileId, const std::string& basePath, int32_t record, int32_t written,
                                char* out) {
  if (record < 0) return EINVAL;
  Recording* r = nullptr;
  if (const int code = open(fileId, basePath, false, r); code != 0) return code;
  // The page table grows only as far as the index does: a damaged segment
  // end must not size it.
  if ((int64_t{record} + 1) * kRecordSize > r->idxLength) {
    r->idxLength = r->idx.length();
    if ((int64_t{record} + 1) * kRecordSize > r->idxLength) return EIO;
  }
  const auto pageNo = static_cast<size_t>(record / kPageRecords);
  const int32_t inPage = record % kPageRecords;
  if (r->pages.size() <= pageNo) r->pages.resize(pageNo + 1);
  std::unique_ptr<Page>& page = r->pages[pageNo];
  // A record past what was known written when the page was read may have
  // been written since: the page is read again.
  if (!page || inPage >= page->trusted) {
    if (!page) {
      for (size_t turn = 0; turn < kEvictionParts && m_pageCount >= kMaxPages; ++turn) evictPages();
      r->pages[pageNo] = std::make_unique<Page>();
      ++m_pageCount;
    }
    Page& p = *r->pages[pageNo];
    const int64_t first = int64_t{record} - inPage;
    p.bytes.resize(static_cast<size_t>(kPageRecords * kRecordSize));
    size_t got = 0;
    const int code = r->idx.readSomeAt(p.bytes.data(), p.bytes.size(), first * kRecordSize, got);
    if (code != 0) {
      p.bytes.clear();
      p.trusted = 0;
      return code;
    }
    p.bytes.resize(got);
    const auto held = static_cast<int32_t>(got / kRecordSize);
    p.trusted = static_cast<int32_t>(std::clamp<int64_t>(int64_t{written} + 1 - first, 0, held));
    if (inPage >= held) return EIO;
    // Asked past what is known written: served, but not kept as trusted.
  }
  const Page& p = *r->pages[pageNo];
  if (int64_t{inPage + 1} * kRecordSize > static_cast<int64_t>(p.bytes.size())) return EIO;
  std::memcpy(out, p.bytes.data() + inPage * kRecordSize, kRecordSize);
  return 0;
}

int RecordingReader::readIndex(int32_t fileId, const std::string& basePath, char* out, size_t size, int64_t offset,
                               size_t& got) {
  got = 0;
  Recording* r = nullptr;
  if (const int code = open(fileId, basePath, false, r); code != 0) return code;
  return r->idx.readSomeAt(out, size, offset, got);
}

int RecordingReader::readData(int32_t fileId, const std::string& basePath, char* out, size_t size, int64_t offset,
                              size_t& got) {
  got = 0;
  Recording* r = nullptr;
  if (const int code = open(fileId, basePath, true, r); code != 0) return code;
  return r->bin.readSomeAt(out, size, offset, got);
}

int64_t RecordingReader::dataLength(int32_t fileId, const std::string& basePath, int64_t atLeast) {
  Recording* r = nullptr;
  if (open(fileId, basePath, true, r) != 0) return -1;
  if (r->binLength < atLeast) r->binLength = r->bin.length();
  return r->binLength;
}

void RecordingReader::forget(int32_t fileId) {
  if (const size_t slot = slotOf(fileId); slot < m_open.size()) drop(slot);
  std::erase(m_changed, fileId);
  m_known.erase(fileId);
}

void RecordingReader::clear() {
  for (const auto& r : m_open) closeFiles(*r);
  m_open.clear();
  m_pageCount = 0;
}

void RecordingReader::reset() {
  clear();
  m_changed.clear();
  m_known.clear();
}

size_t RecordingReader::openDescriptors() const {
  size_t n = 0;
  for (const auto& r : m_open) n += (r->idx.valid() ? 1 : 0) + (r->bin.valid() ? 1 : 0);
  return n;
}

size_t RecordingReader::pageSlots() const {
  size_t n = 0;
  for (const auto& r : m_open) n += r->pages.size();
  return n;
}

}  // namespace varnel
