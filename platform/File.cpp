/*
 * Wraps the POSIX file calls so that callers get whole transfers and error numbers instead of
 * short counts. Positioned whole transfers share transferAll, while the other reads and writes
 * have loops of their own; all of them retry after an interruption. Opens, reads, writes and syncs
 * first ask injected, which consults the fault plan of the current thread. Plans nest through
 * ScopedFileFaults, so they must end in reverse order on the thread that made them.
 */
#include "platform/File.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <memory>

namespace varnel::platform {
namespace {

// The innermost fault plan of this thread; test scope only.
thread_local ScopedFileFaults* tl_faults = nullptr;
// Points at the fault_ of the plan in tl_faults; the two must change together.
thread_local const std::function<int(FileCall)>* tl_fault = nullptr;

// 0, or the error to fail call with.
int injected(FileCall call) {
  // An empty function counts as no plan, since calling it would throw.
  if (tl_fault == nullptr || !*tl_fault) return 0;
  return (*tl_fault)(call);
}

// Moves every byte that iov names, back to back from offset, with op (preadv
// or pwritev), going on after short transfers; 0 or the error. Adjusts iov.
template <class Op>
int transferAll(int fd, iovec* iov, std::size_t count, int64_t offset, Op op, FileCall call) {
  // Leading empty buffers are skipped because a batch of nothing else would transfer 0 bytes and
  // be taken for EIO below.
  std::size_t first = 0;
  while (first < count && iov[first].iov_len == 0) ++first;
  while (first < count) {
    // Asked before every system call, so a plan can also fail a transfer halfway, after a short
    // count.
    if (const int e = injected(call)) return e;
    // The system refuses more than IOV_MAX buffers in one call; the rest go in later rounds.
    const int batch = static_cast<int>(std::min<std::size_t>(count - first, IOV_MAX));
    const ssize_t n = op(fd, iov + first, batch, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // For a read this is the end of the file before all bytes came; stopping also keeps the loop
    // from spinning without progress.
    if (n == 0) return EIO;
    offset += n;
    // Example: with buffers of 4, 0 and 6 bytes and n = 5, the first two are passed and the third
    // goes on one byte in, with 5 bytes left.
    auto left = static_cast<std::size_t>(n);
    while (first < count && left >= iov[first].iov_len) left -= iov[first++].iov_len;
    if (left > 0) {
      iov[first].iov_base = static_cast<char*>(iov[first].iov_base) + left;
      iov[first].iov_len -= left;
    }
  }
  return 0;
}

}  // namespace

File File::open(const std::string& path, int flags, mode_t mode) {
  if (const int e = injected(FileCall::Open)) {
    // open has no error result of its own, so an injected error travels in errno like a real one.
    errno = e;
    return File();
  }
  int fd = -1;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return File(fd);
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    // The old descriptor is closed before the new one is taken over; an error from that close is
    // not reported, unlike in close().
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

int File::release() noexcept {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

int File::close() {
  if (fd_ < 0) return EBADF;
  // The descriptor is given up before the result is known, so the destructor cannot close the same
  // number again after a failure. A second close() answers EBADF.
  const int rc = ::close(release());
  return rc == 0 ? 0 : errno;
}

int64_t File::fileLength(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

int File::writeAllAt(int fd, std::string_view data, int64_t offset) {
  // iovec has no const form; pwritev only reads from the buffer.
  iovec one{const_cast<char*>(data.data()), data.size()};
  return transferAll(fd, &one, 1, offset, ::pwritev, FileCall::Write);
}

int File::writeAllAt(int fd, const std::vector<std::string_view>& pieces, int64_t offset) {
  std::vector<iovec> iov;
  iov.reserve(pieces.size());
  // The entries point into the callers' bytes, which must stay alive until the transfer returns.
  for (const auto& p : pieces)
    if (!p.empty()) iov.push_back({const_cast<char*>(p.data()), p.size()});
  return transferAll(fd, iov.data(), iov.size(), offset, ::pwritev, FileCall::Write);
}

int File::writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    if (const int e = injected(FileCall::Write)) return e;
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

int File::readAllAt(int fd, char* out, std::size_t length, int64_t offset) {
  iovec one{out, length};
  return transferAll(fd, &one, 1, offset, ::preadv, FileCall::Read);
}

// The end of the file is a success here, with got below length. After an error, got still counts
// the bytes read before it.
int File::readUpToAt(int fd, char* out, std::size_t length, int64_t offset, std::size_t& got) {
  got = 0;
  while (got < length) {
    if (const int e = injected(FileCall::Read)) return e;
    const ssize_t n = ::pread(fd, out + got, length - got, static_cast<off_t>(offset + static_cast<int64_t>(got)));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return 0;
}

// Bytes read before an error stay in out.
int File::readToEnd(int fd, std::string& out) {
  char buffer[65536];
  for (;;) {
    if (const int e = injected(FileCall::Read)) return e;
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return 0;
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

int File::syncFile(int fd) {
  if (const int e = injected(FileCall::Sync)) return e;
  return ::fsync(fd) == 0 ? 0 : errno;
}

int copyFile(const std::string& from, const std::string& to, bool replace) {
  const File in = File::open(from, O_RDONLY);
  if (!in.valid()) return errno;
  struct stat st {};
  if (::fstat(in.fd(), &st) != 0) return errno;
  File out = File::open(to, O_WRONLY | O_CREAT | (replace ? O_TRUNC : O_EXCL), st.st_mode & 07777);
  if (!out.valid()) return errno;
  int error = 0;
  int64_t done = 0;
  // The size is taken once, so the kernel copy does not chase a source that keeps growing.
  const auto size = static_cast<int64_t>(st.st_size);
  // In the kernel where it can; through a buffer where it cannot.
  while (done < size) {
    if ((error = injected(FileCall::Write)) != 0) break;
    // With null offsets the call uses and advances both descriptors' positions, so the next round
    // goes on where this one ended.
    const ssize_t n = ::copy_file_range(in.fd(), nullptr, out.fd(), nullptr, static_cast<std::size_t>(size - done), 0);
    if (n < 0 && errno == EINTR) continue;
    // These errors say that the kernel cannot copy between this pair. The buffer takes over only
    // while nothing has been copied; later the same error fails the copy.
    if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) && done == 0) {
      std::string buffer(1 << 20, '\0');
      for (;;) {
        if ((error = injected(FileCall::Read)) != 0) break;
        const ssize_t r = ::read(in.fd(), buffer.data(), buffer.size());
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
          error = errno;
          break;
        }
        if (r == 0) break;
        if ((error = File::writeAll(out.fd(), std::string_view(buffer.data(), static_cast<std::size_t>(r)))) != 0)
          break;
      }
      // The breaks above leave only the inner loop; error carries its outcome to the checks below.
      done = size;
      break;
    }
    if (n < 0) {
      error = errno;
      break;
    }
    if (n == 0) break;  // the source shrank meanwhile
    done += n;
  }
  // The first error wins, but close runs in any case, and a failure of either step also removes
  // the target.
  if (error == 0) error = out.sync();
  const int closeError = out.close();
  if (error == 0) error = closeError;
  if (error != 0) ::unlink(to.c_str());
  return error;
}

int syncFolder(const std::string& folder) {
  // An empty name stands for the current directory; O_DIRECTORY makes the open fail for anything
  // else than a folder.
  const File dir = File::open(folder.empty() ? "." : folder, O_RDONLY | O_DIRECTORY);
  if (!dir.valid()) return errno;
  return dir.sync();
}

std::vector<DirectoryEntry> listDirectory(const std::string& folder) {
  std::vector<DirectoryEntry> entries;
  const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), &::closedir);
  if (!dir) return entries;
  while (const dirent* e = ::readdir(dir.get())) {
    DirectoryEntry entry;
    entry.name = e->d_name;
    struct stat st {};
    // When this fails, as for a link whose target is gone, the entry is still listed with both
    // kinds false.
    if (::fstatat(::dirfd(dir.get()), e->d_name, &st, 0) == 0) {
      entry.isDirectory = S_ISDIR(st.st_mode);
      entry.isRegularFile = S_ISREG(st.st_mode);
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

ScopedFileFaults::ScopedFileFaults(std::function<int(FileCall)> fault)
    : fault_(std::move(fault)), previous_(tl_faults) {
  // previous_ has already saved the outer plan. Both pointers lead into this object, so it must
  // stay where it is while in force.
  tl_faults = this;
  tl_fault = &fault_;
}

ScopedFileFaults::~ScopedFileFaults() {
  // The outer plan applies again, or none if this was the outermost.
  tl_faults = previous_;
  tl_fault = previous_ != nullptr ? &previous_->fault_ : nullptr;
}

}  // namespace varnel::platform
