#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "components/parammessage/ParamMessage.h"

namespace varnel {

class ClientConnections;
class FileCodeResolver;
class FileUtils;
class FlowrecPool;
class RecordingIndexTable;
class StorageCleanup;
class StorageFiles;
struct ServerProcess;

// One recording found in a folder.
struct RecordingFileInfo {
  std::string Name;       // base name
  int32_t StartDate = 0;  // first segment record, YYYYMMDD
  int32_t StartTime = 0;  // HHMMSSmmm
  int32_t EndDate = 0;    // last segment record
  int32_t EndTime = 0;
  int32_t BinLength = -1;  // -1: no .bin file
};

// A recording as one field value of "0016" and "0020".
std::string FileRecord(const RecordingFileInfo& info);

// Recording files over the protocol: "0015" lists a source's recordings,
// "0017" the archive's folders, "0019" the recordings of one archive folder,
// "0021" archives or deletes one recording.
//
// A recording leaves its index object only after its files moved or were
// removed; what is checked can be checked before anything moves; a partial
// move is moved back; a recording that an engine writes or has waiting for
// reuse is refused like the working one; one unreadable recording is left
// out of a listing instead of emptying it.
class RecordingFileRequests {
 public:
  // Reply codes of "0022".
  enum Result : uint8_t {
    kOK = 0,
    kInvalidFileCode = 1,
    kInvalidFunction = 2,
    kWorkingFile = 4,
    kNotFound = 5,
    kNoIndexObject = 6,
    kNotInIndex = 7,
    kIndexRefused = 8,
    kFailed = 100,
  };
  // At most this many records in one listing (its count travels as Int16).
  static constexpr size_t kMaxListed = 32767;

  RecordingFileRequests(const ServerProcess& process, ClientConnections& connections, FlowrecPool& engines,
                        RecordingIndexTable& fSrcDB, const FileUtils& fileUtils, const FileCodeResolver& codes,
                        const StorageCleanup& cleanup, std::shared_ptr<StorageFiles> files)
      : m_process(process),
        m_connections(connections),
        m_engines(engines),
        m_fSrcDB(fSrcDB),
        m_fileUtils(fileUtils),
        m_codes(codes),
        m_cleanup(cleanup),
        m_files(std::move(files)) {}

  void setFiles(std::shared_ptr<StorageFiles> files) { m_files = std::move(files); }

  // Hands "0015", "0017", "0019" and "0021" to the connections' dispatch.
  void RegisterRequests();

  void ProcessEngineFilesRequest(int16_t index, ParamMessage& message);
  void ProcessArchieveStructureRequest(int16_t index);
  void ProcessArchieveFilesRequest(int16_t index, ParamMessage& message);
  void ProcessFileFunctionRequest(int16_t index, ParamMessage& message);

  // The recordings (".id2" files) of a folder ending with "/", in name order.
  // Lets events run after each one and asks keepGoing: false ends the
  // listing and the answer is false.
  bool GetDirFileInfo(const std::string& folder, std::vector<RecordingFileInfo>& list,
                      const std::function<bool()>& keepGoing);
  // Archives (remove false) or deletes one recording; result code and text.
  void ArcDelFile(const std::string& code, bool remove, std::string& text, uint8_t& result);

 private:
  bool loggedIn(int16_t index, const char* handler);
  // The connection is still the one that asked (not closed or reused).
  bool stillOpen(int16_t index, uint32_t generation) const;
  void fail(const std::string& description, std::string& text, uint8_t& result) const;
  bool readTimes(const std::string& id2, RecordingFileInfo& info);

  const ServerProcess& m_process;
  ClientConnections& m_connections;
  FlowrecPool& m_engines;
  RecordingIndexTable& m_fSrcDB;
  const FileUtils& m_fileUtils;
  const FileCodeResolver& m_codes;
  const StorageCleanup& m_cleanup;
  std::shared_ptr<StorageFiles> m_files;
};

}  // namespace varnel
