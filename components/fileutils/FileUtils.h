#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace varnel {

// File operations for the server and the playback control. Members that can
// fail answer 0 on success, otherwise a system error number (errno, small
// enough for 16 bits) with its text in errorText.
class FileUtils {
 public:
  // The whole file.
  int32_t ReadFile(const std::string& path, std::string& data, std::string& errorText) const;

  // With replace true (the callers pass 1), replaces the file as a whole:
  // the bytes go to a temporary file beside it that is flushed to disk and
  // renamed over the old one, so a failure leaves the old file as it was.
  // ".vgf" files (configuration with passwords) get mode 0600; other files
  // keep the mode of the file they replace, 0644 when new. With replace
  // false the bytes are appended (the file is made when missing).
  int32_t WriteFile(const std::string& path, const std::string& data, bool replace, std::string& errorText) const;

  // Replaces the file as a whole like WriteFile, always with mode 0600
  // whatever the name (files that hold password hashes).
  int32_t WritePrivateFile(const std::string& path, const std::string& data, std::string& errorText) const;

  // The whole file, only when it is a regular file of at most maxBytes
  // (EFBIG beyond; EINVAL for a folder, device, pipe or socket, which is
  // opened without blocking and never read).
  int32_t ReadRegularFile(const std::string& path, int64_t maxBytes, std::string& data, std::string& errorText) const;

  // At most length bytes from the 1-based position start; fewer at the end
  // of the file, none from past it. start below 1 or a negative length is
  // EINVAL.
  int32_t ReadFilePart(const std::string& path, int64_t start, int64_t length, std::string& data,
                       std::string& errorText) const;

  // The drive of a path: the mount point of the file system holding it.
  std::string GetPathDrive(const std::string& path) const;

  // Names (without folder) of the regular files, or of the folders other
  // than "." and "..", that match pattern: a folder followed by a mask with
  // "*" and "?" ("/rec/cam1/*.id2"), compared without regard to case.
  // Sorted by name; empty when the folder cannot be read.
  std::vector<std::string> ListFiles(const std::string& pattern) const;
  std::vector<std::string> ListFolders(const std::string& pattern) const;

  // Makes the folder and its missing parents; true when it exists afterwards.
  bool CreateFolder(const std::string& path, std::string& errorText) const;

  // Moves a file, also to another file system (copy, flush, then remove the
  // source). An existing destination is not replaced (EEXIST).
  int32_t MoveFile(const std::string& from, const std::string& to, std::string& errorText) const;

 private:
  int32_t replaceWhole(const std::string& path, const std::string& data, unsigned mode, std::string& errorText) const;
};

}  // namespace varnel
