#pragma once

#include <cstdint>
#include <string>

namespace varnel {

// A file opened for reading by position, closed with the object. Reads the
// recording files without moving a shared file pointer.
class ReadOnlyFile {
 public:
  ReadOnlyFile() = default;
  explicit ReadOnlyFile(const std::string& path) { open(path); }
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
  ~ReadOnlyFile();

  // 0 or the system's error number.
  int32_t open(const std::string& path);
  bool isOpen() const { return m_fd >= 0; }
  void close();
  // The file's length in bytes; -1 when not open or unknown.
  int64_t size() const;
  // Up to length bytes from the 0-based offset into out (fewer at the end of
  // the file; never more than the file holds is allocated); 0 or the
  // system's error number.
  int32_t readAt(int64_t offset, int64_t length, std::string& out) const;
  // Up to length bytes into dst; got says how many. 0 or the system's error number.
  int32_t readInto(int64_t offset, char* dst, int64_t length, int64_t& got) const;

 private:
  int m_fd = -1;
};

}  // namespace varnel
