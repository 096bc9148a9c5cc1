#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace varnel::platform {

// The file layer: descriptor ownership, whole reads and writes that go on
// after short transfers and interruptions, flushing, copies and directory
// listings. Results are 0 or the system's error number.

// The calls a fault can be injected into (see ScopedFileFaults).
enum class FileCall { Open, Read, Write, Sync };

// Owns one descriptor and closes it on every path out.
class File {
 public:
  File() = default;
  explicit File(int fd) noexcept : fd_(fd) {}
  // open(2), close-on-exec; an invalid File with errno set on failure.
  static File open(const std::string& path, int flags, mode_t mode = 0644);
  File(File&& other) noexcept : fd_(other.release()) {}
  File& operator=(File&& other) noexcept;
  ~File();
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  bool valid() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // Gives the descriptor up without closing it.
  int release() noexcept;
  // Closes now, so that a late write error is seen: 0 or the error.
  int close();

  // Length in bytes, -1 with errno set on failure.
  int64_t length() const { return fileLength(fd_); }
  int writeAt(std::string_view data, int64_t offset) const { return writeAllAt(fd_, data, offset); }
  int readAt(char* out, std::size_t length, int64_t offset) const { return readAllAt(fd_, out, length, offset); }
  int readSomeAt(char* out, std::size_t length, int64_t offset, std::size_t& got) const {
    return readUpToAt(fd_, out, length, offset, got);
  }
  int append(std::string_view data) const { return writeAll(fd_, data); }
  int sync() const { return syncFile(fd_); }

  // The same on descriptors owned elsewhere.
  static int64_t fileLength(int fd);
  // All of data from the 0-based offset.
  static int writeAllAt(int fd, std::string_view data, int64_t offset);
  // The pieces back to back from offset in gather writes, never copied together.
  static int writeAllAt(int fd, const std::vector<std::string_view>& pieces, int64_t offset);
  // All of data at the descriptor's position (an O_APPEND file's end).
  static int writeAll(int fd, std::string_view data);
  // Exactly length bytes from offset; EIO when the file ends before.
  static int readAllAt(int fd, char* out, std::size_t length, int64_t offset);
  // Up to length bytes from offset, fewer where the file ends; got says how many.
  static int readUpToAt(int fd, char* out, std::size_t length, int64_t offset, std::size_t& got);
  // Everything from the descriptor's position to the end, appended to out.
  static int readToEnd(int fd, std::string& out);
  static int syncFile(int fd);

 private:
  int fd_ = -1;
};

// Copies from into to and flushes it; a copy that fails leaves no file at
// to. With replace false an existing to is refused (EEXIST). The new file
// gets the mode of from.
int copyFile(const std::string& from, const std::string& to, bool replace);

// Flushes a folder, so that renames and new names in it are durable.
int syncFolder(const std::string& folder);

struct DirectoryEntry {
  std::string name;
  bool isDirectory = false;
  bool isRegularFile = false;
};

// The entries of folder as the system gives them, "." and ".." included, in
// its order (symbolic links followed for the kinds); empty when it cannot be
// read.
std::vector<DirectoryEntry> listDirectory(const std::string& folder);

// While one exists, every Open, Read, Write and Sync of this thread's file
// layer first asks fault: an answer other than 0 fails the call with that
// error number, as the system would. For tests of error paths.
class ScopedFileFaults {
 public:
  explicit ScopedFileFaults(std::function<int(FileCall)> fault);
  ~ScopedFileFaults();
  ScopedFileFaults(const ScopedFileFaults&) = delete;
  ScopedFileFaults& operator=(const ScopedFileFaults&) = delete;

 private:
  std::function<int(FileCall)> fault_;
  ScopedFileFaults* previous_;
};

}  // namespace varnel::platform
