#include "server/storage/StorageCleanup.h"

#include <cerrno>
#include <charconv>
#include <filesystem>
#include <memory>

#include "components/fileutils/FileUtils.h"
#include "components/recordformat/RecordingFileNames.h"
#include "components/varneldb/VarnelDB.h"
#include "platform/EventLoop.h"
#include "server/process/ServerProcess.h"
#include "server/sources/FlowrecPool.h"
#include "server/sources/RecordingIndexTable.h"
#include "server/storage/DriveSpace.h"
#include "server/storage/StorageFiles.h"
#include "server/storage/VolumeTable.h"

namespace varnel {

namespace {

constexpr int32_t kClearBlocksAbove = 63;
// A drive that stays full is reported again after this long.
constexpr std::chrono::minutes kFullLogInterval{1};
// A folder is searched for leftovers when it is first seen (after a start
// or a reload) and again after this long: only a crash or a failed unlink
// makes them, and listing every folder at every pass would hold the loop.
constexpr std::chrono::minutes kLeftoverSearchInterval{10};

// The shortest decimal text that reads back as the same value.
std::string decimal(double value) {
  char buf[64];
  const auto end = std::to_chars(buf, buf + sizeof buf, value).ptr;
  return std::string(buf, end);
}

// Two spellings of one base path ("a//b", "a/./b").
bool samePath(const std::string& a, const std::string& b) {
  if (a == b) return true;
  if (a.empty() || b.empty()) return false;
  return std::filesystem::path(a).lexically_normal() == std::filesystem::path(b).lexically_normal();
}

// Whether anything (a file, or a folder in a file's place) stands at path.
bool anyEntry(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

std::string folderOf(const std::string& basePath) {
  const size_t slash = basePath.rfind('/');
  return slash == std::string::npos ? std::string() : basePath.substr(0, slash + 1);
}

}  // namespace

int32_t StorageCleanup::GetVolumeFreeMB(const std::string& drive) const {
  return m_space ? m_space->GetVolumeFreeMB(drive) : -1;
}

bool StorageCleanup::RecordingInUse(const std::string& basePath) const {
  for (int32_t e = 1; e <= m_engines.upperBound(); ++e) {
    Flowrec& engine = m_engines[e];
    // A released element that keeps a waiting recording would hold it for
    // good; if it runs again and finds it gone, it makes a new recording.
    if (engine.IsFree()) continue;
    if (samePath(engine.GetRecycleFile(), basePath) || samePath(engine.recordingFiles().basePath(), basePath))
      return true;
  }
  return false;
}

int32_t StorageCleanup::oldestFreeFile(const VarnelDB& db) const {
  const int32_t oldest = db.Getoldestfileindex();
  if (oldest <= 0) return oldest;
  for (int32_t n = oldest; n <= db.GetFileCount(); ++n) {
    const std::string name = db.GetFileNameByIndex(n);
    if (db.FindFileIndex(name) != n) continue;  // forgotten
    if (!RecordingInUse(name) && m_undeletable.count(name) == 0) return n;
  }
  return 0;
}

void StorageCleanup::CleanupAllVolumes() {
  m_process.WriteLog(2, "CleanupAllVolumes");
  m_requested.clear();
  deleteUntakenOffers();
  RemoveLeftoverFiles();
  const int32_t top = m_volumes.upperBound();
  for (int32_t v = 1; v <= top; ++v) {
    if (!cleanupVolume(v)) return;
  }
}

void StorageCleanup::CleanupRequestedVolumes() {
  if (m_requested.empty()) return;
  std::set<std::string> requested;
  requested.swap(m_requested);
  const int32_t top = m_volumes.upperBound();
  for (int32_t v = 1; v <= top; ++v) {
    const VolumeRecord& r = m_volumes.record(v);
    if (r.ReserveMB <= 0 || requested.count(r.Drive) == 0) continue;
    // Asked for at every failed save while the drive stays full: said once
    // a minute, not once a second.
    const std::chrono::nanoseconds now = m_clock->steadyNow();
    const auto logged = m_fullLogged.find(r.Drive);
    if (logged == m_fullLogged.end() || now - logged->second >= kFullLogInterval) {
      m_fullLogged[r.Drive] = now;
      m_process.WriteLog(4, "Volume " + r.Drive + " is full: cleanup at once.");
    }
    if (!cleanupVolume(v)) return;
  }
}

bool StorageCleanup::cleanupVolume(int32_t v) {
  // Records are read again by index after every step that lets events run:
  // the settings window may append to the table meanwhile.
  if (m_volumes.record(v).ReserveMB <= 0) return true;
  // What was oldest at the last pass may have gone or been reloaded since.
  m_volumes.record(v).OldestFileTime = -1;
  m_undeletable.clear();
  while (true) {
    const std::string drive = m_volumes.record(v).Drive;
    const int64_t free = GetVolumeFreeMB(drive);
    m_process.WriteLog(2, "Volume " + drive + " has " + std::to_string(free) + " MB of free space.");
    const int64_t reserve = m_volumes.record(v).ReserveMB;
    if (free > 2 * reserve || free == -1) break;
    RefreshOldestFileInfo(v);
    const VolumeRecord& r = m_volumes.record(v);
    m_process.WriteLog(2, "OldestFileTime= " + decimal(r.OldestFileTime) + ", " + std::to_string(r.OldestFileSizeMB) +
                              ", " + r.OldestFilePath);
    if (r.OldestFileTime <= 0) break;
    const std::string path = r.OldestFilePath;
    const int32_t k = r.OldestFileDB;
    bool forget = true;
    if (!OfferRecycleFile(v)) {
      if (free > reserve) break;
      m_process.WriteLog(10, "Cleanup deleting: " + path);
      m_volumes.record(v).OldestFileTime = -1;
      // What could not be deleted stays known and is tried again at the
      // next pass; this pass goes on with the next oldest recording.
      if (!deleteRecording(path)) {
        m_undeletable.insert(path);
        forget = false;
      }
    }
    if (forget) {
      VarnelDB* db = nullptr;
      const std::string forgotten = forgetRecording(k, path, db);
      if (forgotten != path) m_process.WriteLog(10, "CLEANUP ERROR: Deleted file and forgotten file are different");
      if (db != nullptr) {
        m_process.WriteLog(2, "BlockOffset=" + std::to_string(db->GetBlockOffset()));
        if (db->GetBlockOffset() > kClearBlocksAbove) {
          m_process.WriteLog(4, "Clearing forgotten blocks.");
          db->ClearForgottenBlocks();
        }
      }
    }
    platform::DoEvents();
    if (stopRequested && stopRequested()) {
      m_undeletable.clear();
      return false;
    }
  }
  m_undeletable.clear();
  return true;
}

void StorageCleanup::RefreshOldestFileInfo(int32_t v) {
  VolumeRecord& r = m_volumes.record(v);
  if (r.OldestFileTime > 0) return;
  m_process.WriteLog(2, "RefreshOldestFileInfo(" + r.Drive + ")");
  for (int32_t e = 1; e <= m_engines.upperBound(); ++e) {
    const Flowrec& engine = m_engines[e];
    if (engine.IsFree()) continue;
    if (m_fileUtils.GetPathDrive(engine.DBPath()) != r.Drive) continue;
    const int32_t k = m_fSrcDB.FindSrcDB(engine.GetSrcID());
    if (k <= 0) continue;
    const std::shared_ptr<VarnelDB> db = m_fSrcDB.entry(k);
    if (!db) continue;
    const int32_t n = oldestFreeFile(*db);
    m_process.WriteLog(2, "fSrcDB(" + engine.SourceName() + ").Getoldestfileindex=" + std::to_string(n));
    if (n <= 0) continue;
    const double t = db->GetFileTime(n);
    if (r.OldestFileTime <= 0 || t < r.OldestFileTime) {
      r.OldestFileTime = t;
      r.OldestFilePath = db->GetFileNameByIndex(n);
      r.OldestFileSizeMB = db->GetFileSizeMB(n);
      r.OldestFileDB = k;
      m_process.WriteLog(2, "SetOldestFile(" + r.OldestFilePath + ", " + std::to_string(r.OldestFileSizeMB) + ")");
    }
  }
}

bool StorageCleanup::OfferRecycleFile(int32_t v) {
  VolumeRecord& r = m_volumes.record(v);
  const std::string drive = m_fileUtils.GetPathDrive(r.OldestFilePath);
  for (int32_t e = 1; e <= m_engines.upperBound(); ++e) {
    Flowrec& engine = m_engines[e];
    if (engine.IsFree()) continue;
    if (!engine.GetRecycleFile().empty() || engine.GetFileSizeLimit() != r.OldestFileSizeMB ||
        engine.GetFileLimitType() != 0 || m_fileUtils.GetPathDrive(engine.DBPath()) != drive)
      continue;
    m_process.WriteLog(
        8, "Flowrec(" + std::to_string(e) + ", " + engine.SourceName() + ") got recycle file: " + r.OldestFilePath);
    engine.SetRecycleFile(r.OldestFilePath);
    m_offered.insert(r.OldestFilePath);
    r.OldestFileTime = -1;
    return true;
  }
  return false;
}

bool StorageCleanup::deleteRecording(const std::string& basePath) {
  for (const std::string_view ext : RecordingFileNames::kDeleteOrder) {
    const std::string path = RecordingFileNames::path(basePath, ext);
    std::string errorText;
    const int32_t error = m_files->removeFile(path, errorText);
    if (error != 0 && error != ENOENT) {
      m_process.WriteLog(10, "Cleanup could not delete " + path + ": " + errorText);
      return false;
    }
  }
  return true;
}

void StorageCleanup::deleteUntakenOffers() {
  for (auto it = m_offered.begin(); it != m_offered.end();) {
    const std::string& base = *it;
    if (RecordingInUse(base)) {
      ++it;
      continue;
    }
    bool onDisk = false;
    for (const std::string_view ext : RecordingFileNames::kAll)
      onDisk = onDisk || anyEntry(RecordingFileNames::path(base, ext));
    if (onDisk) {
      // Given up for reuse and already forgotten by the index: nothing else
      // would ever delete it.
      m_process.WriteLog(10, "Cleanup deleting a recording that was not reused: " + base);
      if (!deleteRecording(base)) {
        ++it;
        continue;
      }
      // A reload meanwhile lists it again.
      VarnelDB* db = nullptr;
      forgetRecording(0, base, db);
    }
    it = m_offered.erase(it);
  }
}

void StorageCleanup::RemoveLeftoverFiles() {
  // Each folder once, spelled as its engine spells it (as the index does).
  std::map<std::string, std::string> folders;
  const auto add = [&](std::string folder) {
    if (folder.empty()) return;
    if (folder.back() != '/') folder += '/';
    folders.emplace(std::filesystem::path(folder).lexically_normal().string(), folder);
  };
  for (int32_t e = 1; e <= m_engines.upperBound(); ++e) {
    const Flowrec& engine = m_engines[e];
    if (engine.IsFree()) continue;
    add(engine.DBPath());
    // A changed DBPath applies to the next recording: the open one's folder
    // is still the engine's.
    add(folderOf(m_engines[e].recordingFiles().basePath()));
  }
  const std::chrono::nanoseconds now = m_clock->steadyNow();
  for (const auto& [normal, folder] : folders) {
    const auto searched = m_leftoversSearched.find(normal);
    if (searched != m_leftoversSearched.end() && now - searched->second < kLeftoverSearchInterval) continue;
    m_leftoversSearched[normal] = now;
    removeLeftovers(folder);
  }
}

void StorageCleanup::removeLeftovers(const std::string& folder) {
  // Names with data or index files, and names with a segment file.
  std::set<std::string> partial;
  std::set<std::string> listed;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::filesystem::path& p = it->path();
    const std::string stem = p.stem().string();
    if (!RecordingFileNames::isRecordingName(stem)) continue;
    const std::string ext = p.extension().string();
    if (ext == RecordingFileNames::kSegments)
      listed.insert(stem);
    else if (ext == RecordingFileNames::kData || ext == RecordingFileNames::kIndex)
      partial.insert(stem);
  }
  for (const std::string& stem : partial) {
    if (listed.count(stem) != 0) continue;
    const std::string base = folder + stem;
    // An engine's own recording has no segment file for a moment while it
    // is made; one waiting for reuse is the engine's too.
    if (RecordingInUse(base) || anyEntry(RecordingFileNames::path(base, RecordingFileNames::kSegments))) continue;
    m_process.WriteLog(10, "Cleanup deleting the leftover files of an unfinished recording: " + base);
    // A deletion that stopped after the segment file leaves the same files;
    // the index may still list that recording.
    VarnelDB* db = nullptr;
    if (deleteRecording(base)) forgetRecording(0, base, db);
  }
}

std::string StorageCleanup::forgetRecording(int32_t k, const std::string& basePath, VarnelDB*& db) {
  db = nullptr;
  // The entry found at the lookup, unless a reload put another object there;
  // then whichever source's object lists the recording.
  const auto tryEntry = [&](int32_t index) -> bool {
    const std::shared_ptr<VarnelDB> object = m_fSrcDB.entry(index);
    if (!object) return false;
    const int32_t n = object->FindFileIndex(basePath);
    if (n < 1 || !object->RemoveFileIndex(n)) return false;
    db = object.get();
    return true;
  };
  if (tryEntry(k)) return basePath;
  for (int32_t index = 1; index <= m_fSrcDB.sourceCount(); ++index) {
    if (index != k && tryEntry(index)) return basePath;
  }
  if (const std::shared_ptr<VarnelDB> object = m_fSrcDB.entry(k)) db = object.get();
  return {};
}

}  // namespace varnel
