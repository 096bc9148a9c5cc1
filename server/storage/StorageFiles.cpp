/*
 * Existence, length and removal go straight to the system calls, while partial reads, moves and
 * new folders are handed to FileUtils with results fitted to the StorageFiles convention.
 */
#include "server/storage/StorageFiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "components/fileutils/FileUtils.h"

namespace varnel {

// stat follows symbolic links, so a link to a regular file counts; a folder, or a path that stat
// cannot reach, answers false.
bool SystemStorageFiles::exists(const std::string& path) const {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

int64_t SystemStorageFiles::fileLength(const std::string& path) const {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return static_cast<int64_t>(st.st_size);
}

int32_t SystemStorageFiles::readPart(const std::string& path, int64_t offset, int64_t length, std::string& data,
                                     std::string& errorText) const {
  // ReadFilePart counts from 1: offset 0 is passed as 1.
  return m_files.ReadFilePart(path, offset + 1, length, data, errorText);
}

int32_t SystemStorageFiles::removeFile(const std::string& path, std::string& errorText) {
  errorText.clear();
  if (::unlink(path.c_str()) == 0) return 0;
  // Kept at once, because the calls that build the text may change errno.
  const int error = errno;
  errorText = std::strerror(error);
  return error;
}

int32_t SystemStorageFiles::moveFile(const std::string& from, const std::string& to, std::string& errorText) {
  return m_files.MoveFile(from, to, errorText);
}

int32_t SystemStorageFiles::createFolder(const std::string& path, std::string& errorText) {
  // The text says what went wrong; the number only that something did.
  return m_files.CreateFolder(path, errorText) ? 0 : EIO;
}

}  // namespace varnel
