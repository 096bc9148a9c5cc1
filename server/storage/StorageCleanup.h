#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "platform/Clock.h"

namespace varnel {

class DriveSpace;
class FileUtils;
class FlowrecPool;
class RecordingIndexTable;
class StorageFiles;
class VarnelDB;
class VolumeTable;
struct ServerProcess;

// Storage housekeeping: keeps every looked-after drive's free-space reserve.
// While a drive has no more than twice its reserve free, its oldest
// recording is offered to an engine on that drive for reuse; at or below the
// reserve a recording that no engine takes is deleted; either way the
// recording's index object forgets it.
//
// A recording that an engine writes or has waiting for reuse is never
// offered or deleted. A deletion that fails is logged, the recording stays
// known and is tried again at the next pass, and the pass goes on with the
// next oldest one. A drive whose recordings could not be written for lack of
// space is looked after at the next service tick as well as at the periodic
// pass. The oldest-recording cache of a drive is looked up
// afresh at the start of its pass, and a recording is forgotten by its name,
// so neither a reload nor a client's deletion meanwhile makes the pass drop
// the wrong recording.
//
// A recording given for reuse whose files are still there once no engine
// holds it any more (the engine could not move it, or was released) is
// deleted, and tried again at every periodic pass until that succeeds. The
// periodic pass also removes the leftovers of recordings whose open never
// finished (data or index files without a segment file) in the engines'
// folders: a folder when it is first seen, and every ten minutes.
class StorageCleanup {
 public:
  StorageCleanup(const ServerProcess& process, VolumeTable& volumes, FlowrecPool& engines, RecordingIndexTable& fSrcDB,
                 const FileUtils& fileUtils, std::shared_ptr<StorageFiles> files,
                 std::shared_ptr<const DriveSpace> space)
      : m_process(process),
        m_volumes(volumes),
        m_engines(engines),
        m_fSrcDB(fSrcDB),
        m_fileUtils(fileUtils),
        m_files(std::move(files)),
        m_space(std::move(space)) {}

  // Where free space is read and files are removed (tests put in their own).
  void setDriveSpace(std::shared_ptr<const DriveSpace> space) { m_space = std::move(space); }
  void setFiles(std::shared_ptr<StorageFiles> files) { m_files = std::move(files); }
  // Spaces the "is full" log lines of a drive (tests drive it by hand).
  void setClock(std::shared_ptr<const platform::Clock> clock) { m_clock = std::move(clock); }

  // Asked after letting events run: true ends the pass at once.
  std::function<bool()> stopRequested;

  // One pass over the drives that were in the table when it began.
  void CleanupAllVolumes();
  // A recording could not be written on drive for lack of space: the drive
  // is looked after by the next CleanupRequestedVolumes.
  void RequestCleanup(const std::string& drive) { m_requested.insert(drive); }
  // Passes over the drives asked for since the last pass (periodic or not).
  void CleanupRequestedVolumes();
  bool cleanupRequested() const { return !m_requested.empty(); }
  // Fills the drive's oldest-recording fields unless they are known.
  void RefreshOldestFileInfo(int32_t v);
  // Gives the drive's oldest recording to the first engine that can reuse it.
  bool OfferRecycleFile(int32_t v);

  // Removes the data and index files without a segment file in the folders
  // of the running engines that are due, except the recordings they hold.
  void RemoveLeftoverFiles();

  // True when a running engine writes the recording at basePath or has it
  // waiting for reuse.
  bool RecordingInUse(const std::string& basePath) const;
  // MB free on a drive, or -1.
  int32_t GetVolumeFreeMB(const std::string& drive) const;

 private:
  // The drive's pass; false when a stop ended it.
  bool cleanupVolume(int32_t v);
  // The object's oldest listed recording that is not in use and not left
  // over by a failed deletion in this pass; 0 when none.
  int32_t oldestFreeFile(const VarnelDB& db) const;
  // Removes the recording's files; false (logged) when one could not be removed.
  bool deleteRecording(const std::string& basePath);
  // Deletes the recordings given for reuse that no engine holds any more
  // but whose files are still there.
  void deleteUntakenOffers();
  void removeLeftovers(const std::string& folder);
  // Makes the index object that lists basePath forget it (entry k first);
  // answers the forgotten base path ("" when none listed it) and the object.
  std::string forgetRecording(int32_t k, const std::string& basePath, VarnelDB*& db);

  const ServerProcess& m_process;
  VolumeTable& m_volumes;
  FlowrecPool& m_engines;
  RecordingIndexTable& m_fSrcDB;
  const FileUtils& m_fileUtils;
  std::shared_ptr<StorageFiles> m_files;
  std::shared_ptr<const DriveSpace> m_space;
  std::set<std::string> m_requested;
  // Recordings whose deletion failed in the running drive pass.
  std::set<std::string> m_undeletable;
  // Recordings given to an engine for reuse (and forgotten by the index)
  // that may still be on disk.
  std::set<std::string> m_offered;
  std::shared_ptr<const platform::Clock> m_clock = platform::Clock::system();
  // When a drive's "is full" line was last written (steady time).
  std::map<std::string, std::chrono::nanoseconds> m_fullLogged;
  // When a folder was last searched for leftovers (steady time).
  std::map<std::string, std::chrono::nanoseconds> m_leftoversSearched;
};

}  // namespace varnel
