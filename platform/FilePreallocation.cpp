/*
 * Opens the file empty, has the kernel reserve its blocks with fallocate, and turns each failing
 * step into a result that carries the error number and the step's name.
 */
#include "platform/FilePreallocation.h"

#include "platform/File.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace varnel::platform {
namespace {

PreallocationResult failure(PreallocationStatus status, int error, const char* step) { return {status, error, step}; }

}  // namespace

PreallocationResult preallocateFile(const std::string& path, int64_t size) {
  // Refused before the open, so a bad size does not truncate an existing file.
  if (size < 0) return failure(PreallocationStatus::Failed, EINVAL, "size");
  File fd = File::open(path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (!fd.valid()) return failure(PreallocationStatus::Failed, errno, "open");
  if (size > 0) {
    int rc = 0;
    do {
      // Mode 0 also extends the file's length to size; a call cut short by a signal is repeated.
      rc = ::fallocate(fd.fd(), 0, 0, static_cast<off_t>(size));
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
      // Kept now, because ftruncate may overwrite errno.
      const int error = errno;
      // Space a failed call may have reserved is given back: the caller grows
      // the file by writing from an empty file.
      if (::ftruncate(fd.fd(), 0) != 0) return failure(PreallocationStatus::Failed, errno, "ftruncate");
      const bool unsupported = error == EOPNOTSUPP || error == ENOSYS;
      return failure(unsupported ? PreallocationStatus::NotSupported : PreallocationStatus::Failed, error, "fallocate");
    }
  }
  if (const int error = fd.close()) return failure(PreallocationStatus::Failed, error, "close");
  return {PreallocationStatus::Allocated, 0, {}};
}

}  // namespace varnel::platform
