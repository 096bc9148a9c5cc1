/*
 * Wraps one file descriptor and reads with pread, so each read names its own offset and leaves the
 * file position alone. readAt sizes a string to what the file can supply and fills it through
 * readInto, which repeats short reads.
 */
#include "rewindle/ReadOnlyFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace varnel {

ReadOnlyFile::~ReadOnlyFile() { close(); }

// Any file opened before is closed first, even if the new open then fails.
int32_t ReadOnlyFile::open(const std::string& path) {
  close();
  m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  return m_fd < 0 ? errno : 0;
}

void ReadOnlyFile::close() {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
}

int64_t ReadOnlyFile::size() const {
  struct stat st {};
  if (m_fd < 0 || ::fstat(m_fd, &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

int32_t ReadOnlyFile::readInto(int64_t offset, char* dst, int64_t length, int64_t& got) const {
  got = 0;
  if (m_fd < 0) return EBADF;
  if (offset < 0 || length < 0) return EINVAL;
  // pread may deliver less than asked or be interrupted by a signal, so the loop goes on until
  // length is reached or 0 bytes mark the end.
  while (got < length) {
    const ssize_t n = ::pread(m_fd, dst + got, static_cast<size_t>(length - got), offset + got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) break;
    got += n;
  }
  return 0;
}

int32_t ReadOnlyFile::readAt(int64_t offset, int64_t length, std::string& out) const {
  out.clear();
  if (m_fd < 0) return EBADF;
  if (offset < 0 || length < 0) return EINVAL;
  const int64_t fileSize = size();
  // An offset past the end gives length 0, hence an empty result without an error.
  if (fileSize >= 0) length = std::min(length, std::max<int64_t>(0, fileSize - offset));
  out.resize(static_cast<size_t>(length));
  int64_t got = 0;
  const int32_t err = readInto(offset, out.data(), length, got);
  // The file may have shrunk since its size was taken, so out is cut to the bytes really read; on
  // an error it is left empty.
  out.resize(err == 0 ? static_cast<size_t>(got) : 0);
  return err;
}

}  // namespace varnel
