#pragma once

// Pieces of the storage tests: a server process whose log is read back,
// recordings made by hand, engines that own a recording folder without a
// camera, a drive whose free space the test sets, and a file layer that
// fails where the test says.

#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/PackedDateTime.h"
#include "common/RegUtils.h"
#include "components/fileutils/FileUtils.h"
#include "components/recordformat/RecordingFileNames.h"
#include "components/serverlogger/ServerLogger.h"
#include "components/varneldb/VarnelDB.h"
#include "flowrec/tests/RecordingReader.h"
#include "flowrec/tests/ScratchFolder.h"
#include "server/process/ServerProcess.h"
#include "server/sources/FlowrecPool.h"
#include "server/sources/RecordingIndexTable.h"
#include "server/storage/DriveSpace.h"
#include "server/storage/StorageFiles.h"
#include "textfilter/VarnelTextFilter.h"

namespace varnel::testing {

inline constexpr int64_t kMB = 1048576;

// A drive whose free space is whatever the function says (-1: unreadable).
class FakeDriveSpace final : public DriveSpace {
 public:
  std::function<int32_t(const std::string& drive)> free;
  mutable std::vector<std::string> asked;
  int32_t GetVolumeFreeMB(const std::string& drive) const override {
    asked.push_back(drive);
    return free ? free(drive) : -1;
  }
};

// The real file system, except for the paths the test makes fail.
class FaultyStorageFiles final : public SystemStorageFiles {
 public:
  explicit FaultyStorageFiles(const FileUtils& files) : SystemStorageFiles(files) {}
  std::set<std::string> failRemove;  // paths whose removal fails with EACCES
  std::set<std::string> failMove;    // source paths whose move fails with EIO
  std::set<std::string> failRead;    // paths whose reading fails with EIO
  std::vector<std::string> removed;
  std::vector<std::pair<std::string, std::string>> moved;

  int32_t removeFile(const std::string& path, std::string& errorText) override {
    if (failRemove.count(path) != 0) {
      errorText = "Permission denied";
      return EACCES;
    }
    const int32_t r = SystemStorageFiles::removeFile(path, errorText);
    if (r == 0) removed.push_back(path);
    return r;
  }
  int32_t readPart(const std::string& path, int64_t offset, int64_t length, std::string& data,
                   std::string& errorText) const override {
    if (failRead.count(path) != 0) {
      errorText = "Input/output error";
      return EIO;
    }
    return SystemStorageFiles::readPart(path, offset, length, data, errorText);
  }
  int32_t moveFile(const std::string& from, const std::string& to, std::string& errorText) override {
    if (failMove.count(from) != 0) {
      errorText = "Input/output error";
      return EIO;
    }
    const int32_t r = SystemStorageFiles::moveFile(from, to, errorText);
    if (r == 0) moved.emplace_back(from, to);
    return r;
  }
};

// A server process with its log in a scratch folder.
class TestProcess {
 public:
  TestProcess() : registry(std::filesystem::path(home.file("registry.hive"))) {
    logger.SetLevel(0);
    logger.SetFilePath(home.file("Varnel2Srv.log"));
  }
  std::vector<std::string> logLines() {
    logger.Flush();
    std::vector<std::string> lines;
    const std::string all = slurp(home.file("Varnel2Srv.log"));
    size_t start = 0;
    while (start < all.size()) {
      size_t end = all.find('\n', start);
      if (end == std::string::npos) end = all.size();
      std::string line = all.substr(start, end - start);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      const size_t text = line.find("] ");
      lines.push_back(text == std::string::npos ? line : line.substr(text + 2));
      start = end + 1;
    }
    return lines;
  }
  // The log lines that start with prefix, in order.
  std::vector<std::string> linesStarting(const std::string& prefix) {
    std::vector<std::string> out;
    for (const auto& l : logLines())
      if (l.rfind(prefix, 0) == 0) out.push_back(l);
    return out;
  }

  ScratchFolder home;
  ServerLogger logger;
  VarnelTextFilter textFilter;
  RegUtils registry;
  ServerProcess process{logger, textFilter, registry, false, nullptr};
};

// Writes a recording of one segment at (date, time) with a .bin of sizeMB
// (sparse) and one frame record.
inline void writeRecording(const std::string& base, int32_t date, int32_t time, int64_t sizeMB) {
  ScratchFolder::write(base + ".idx", packIdx(1, 10, time, date));
  ScratchFolder::write(base + ".id2", packId2(500, 0, time, date, 0, time, date));
  ScratchFolder::write(base + ".bin", std::string(10, 'x'));
  std::filesystem::resize_file(base + ".bin", static_cast<uintmax_t>(std::max<int64_t>(sizeMB * kMB, 10)));
}

inline bool recordingOnDisk(const std::string& base) {
  for (const std::string_view ext : RecordingFileNames::kAll)
    if (ScratchFolder::exists(RecordingFileNames::path(base, ext))) return true;
  return false;
}

// Whether every file of the recording is there.
inline bool recordingWhole(const std::string& base) {
  for (const std::string_view ext : RecordingFileNames::kAll)
    if (!ScratchFolder::exists(RecordingFileNames::path(base, ext))) return false;
  return true;
}

// Bytes of the files below a folder.
inline int64_t bytesBelow(const std::string& folder) {
  int64_t total = 0;
  std::error_code ec;
  for (const auto& e : std::filesystem::recursive_directory_iterator(folder, ec))
    if (e.is_regular_file(ec)) total += static_cast<int64_t>(e.file_size(ec));
  return total;
}

}  // namespace varnel::testing
