#pragma once

#include <cstdint>
#include <string>

namespace varnel {

class FileUtils;

// The file operations through which housekeeping and the file functions
// change recordings on disk. Members that can fail answer 0 or the system's
// error number, with its text in errorText. Tests put in a layer that fails
// where they choose (a root test process passes every permission check).
class StorageFiles {
 public:
  virtual ~StorageFiles() = default;
  // True when path names a regular file.
  virtual bool exists(const std::string& path) const = 0;
  // Length of a regular file; -1 when there is none.
  virtual int64_t fileLength(const std::string& path) const = 0;
  // At most length bytes from the 0-based offset.
  virtual int32_t readPart(const std::string& path, int64_t offset, int64_t length, std::string& data,
                           std::string& errorText) const = 0;
  // Removes one file; a file that is not there answers ENOENT.
  virtual int32_t removeFile(const std::string& path, std::string& errorText) = 0;
  // Moves one file; an existing destination is never replaced (EEXIST).
  virtual int32_t moveFile(const std::string& from, const std::string& to, std::string& errorText) = 0;
  // Makes the folder and its missing parents.
  virtual int32_t createFolder(const std::string& path, std::string& errorText) = 0;
};

// The real file system, moves and folders through the server's FileUtils.
class SystemStorageFiles : public StorageFiles {
 public:
  explicit SystemStorageFiles(const FileUtils& files) : m_files(files) {}
  bool exists(const std::string& path) const override;
  int64_t fileLength(const std::string& path) const override;
  int32_t readPart(const std::string& path, int64_t offset, int64_t length, std::string& data,
                   std::string& errorText) const override;
  int32_t removeFile(const std::string& path, std::string& errorText) override;
  int32_t moveFile(const std::string& from, const std::string& to, std::string& errorText) override;
  int32_t createFolder(const std::string& path, std::string& errorText) override;

 private:
  const FileUtils& m_files;
};

}  // namespace varnel
