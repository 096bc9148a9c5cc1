#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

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
// offered or deleted; a deletion that fails stops the drive's pass and the
// recording stays known. The oldest-recording cache of a drive is looked up
// afresh at the start of its pass, and a recording is forgotten by its name,
// so neither a reload nor a client's deletion meanwhile makes the pass drop
// the wrong recording.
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

  // Asked after letting events run: true ends the pass at once.
  std::function<bool()> stopRequested;

  // One pass over the drives that were in the table when it began.
  void CleanupAllVolumes();
  // Fills the drive's oldest-recording fields unless they are known.
  void RefreshOldestFileInfo(int32_t v);
  // Gives the drive's oldest recording to the first engine that can reuse it.
  bool OfferRecycleFile(int32_t v);

  // True when a running engine writes the recording at basePath or has it
  // waiting for reuse.
  bool RecordingInUse(const std::string& basePath) const;
  // MB free on a drive, or -1.
  int32_t GetVolumeFreeMB(const std::string& drive) const;

 private:
  // The object's oldest listed recording that is not in use; 0 when none.
  int32_t oldestFreeFile(const VarnelDB& db) const;
  // Removes the recording's files; false (logged) when one could not be removed.
  bool deleteRecording(const std::string& basePath);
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
};

}  // namespace varnel
