#include "platform/FilePreallocation.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace varnel::platform {
namespace {

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  // Closes now so that a failing close is reported.
  int close() {
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

PreallocationResult failure(PreallocationStatus status, int error, const char* step) {
  return {status, error, step};
}

}  // namespace

PreallocationResult preallocateFile(const std::string& path, int64_t size) {
  if (size < 0) return failure(PreallocationStatus::Failed, EINVAL, "size");
  FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (fd.get() < 0) return failure(PreallocationStatus::Failed, errno, "open");
  if (size > 0) {
    int rc = 0;
    do {
      rc = ::fallocate(fd.get(), 0, 0, static_cast<off_t>(size));
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
      const int error = errno;
      // Space a failed call may have reserved is given back: the caller grows
      // the file by writing from an empty file.
      if (::ftruncate(fd.get(), 0) != 0) return failure(PreallocationStatus::Failed, errno, "ftruncate");
      const bool unsupported = error == EOPNOTSUPP || error == ENOSYS;
      return failure(unsupported ? PreallocationStatus::NotSupported : PreallocationStatus::Failed, error,
                     "fallocate");
    }
  }
  if (fd.close() != 0) return failure(PreallocationStatus::Failed, errno, "close");
  return {PreallocationStatus::Allocated, 0, {}};
}

}  // namespace varnel::platform
