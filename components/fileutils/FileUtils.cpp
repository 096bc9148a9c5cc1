/*
 * Reads, writes, lists and moves files, reporting most failures as an errno value with its message
 * text. Readers build the content in a local string and hand it over at the end, so a failed read
 * leaves data empty. Whole-file writes meet in replaceWhole, which prepares a temporary file and
 * renames it over the target. Appending works on the file in place.
 */
#include "components/fileutils/FileUtils.h"

#include "platform/File.h"
#include "platform/Volume.h"

#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace varnel {
namespace {

namespace fs = std::filesystem;

using platform::File;

// Takes the code by value, so errno is captured before building the message can change it.
int32_t fail(int error, std::string& errorText) {
  errorText = std::generic_category().message(error);
  return error;
}

// Ignores case, so a name ending in .VGF counts too. The length check keeps size() - 4 from
// wrapping.
bool endsWithVgf(const std::string& path) {
  if (path.size() < 4) return false;
  std::string ext = path.substr(path.size() - 4);
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext == ".vgf";
}

// A whole-file write puts a new file in the old one's place, so the old permission bits must be
// read beforehand to carry over. The .vgf rule comes first and narrows an existing file to 0600
// when it is replaced.
mode_t modeFor(const std::string& path) {
  if (endsWithVgf(path)) return 0600;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return st.st_mode & 07777;
  return 0644;
}

// Gives a folder that can be opened in each case: "a" gives ".", "/a" gives "/" and "/x/a" gives
// "/x".
std::string parentOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::vector<std::string> listMatching(const std::string& pattern, bool folders) {
  const size_t slash = pattern.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : pattern.substr(0, slash));
  const std::string mask = slash == std::string::npos ? pattern : pattern.substr(slash + 1);
  std::vector<std::string> names;
  for (platform::DirectoryEntry& e : platform::listDirectory(folder)) {
    if (e.name == "." || e.name == ".." || !(folders ? e.isDirectory : e.isRegularFile)) continue;
    if (::fnmatch(mask.c_str(), e.name.c_str(), FNM_CASEFOLD) == 0) names.push_back(std::move(e.name));
  }
  // Directory order is arbitrary; sorting by bytes makes the result repeatable.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

int32_t FileUtils::ReadFile(const std::string& path, std::string& data, std::string& errorText) const {
  data.clear();
  errorText.clear();
  const File fd = File::open(path, O_RDONLY);
  if (!fd.valid()) return fail(errno, errorText);
  struct stat st {};
  if (::fstat(fd.fd(), &st) != 0) return fail(errno, errorText);
  // Linux lets a folder be opened for reading, so it is turned away here with a clear code.
  if (S_ISDIR(st.st_mode)) return fail(EISDIR, errorText);
  std::string content;
  // The size serves as a reservation hint, not as the amount to read.
  if (st.st_size > 0) content.reserve(static_cast<size_t>(st.st_size));
  if (const int e = File::readToEnd(fd.fd(), content)) return fail(e, errorText);
  data = std::move(content);
  return 0;
}

int32_t FileUtils::WriteFile(const std::string& path, const std::string& data, bool replace,
                             std::string& errorText) const {
  errorText.clear();
  const mode_t mode = modeFor(path);
  if (!replace) {
    // The mode matters just when the file is created, and the umask still applies to it; an
    // existing file keeps its own.
    File fd = File::open(path, O_WRONLY | O_CREAT | O_APPEND, mode);
    if (!fd.valid()) return fail(errno, errorText);
    if (const int e = fd.append(data)) return fail(e, errorText);
    // Some file systems report a failed write at close, so its result counts as well.
    if (const int e = fd.close()) return fail(e, errorText);
    return 0;
  }
  return replaceWhole(path, data, mode, errorText);
}

int32_t FileUtils::WritePrivateFile(const std::string& path, const std::string& data, std::string& errorText) const {
  errorText.clear();
  // 0600 applies even when the file being replaced had wider permissions.
  return replaceWhole(path, data, 0600, errorText);
}

int32_t FileUtils::ReadRegularFile(const std::string& path, int64_t maxBytes, std::string& data,
                                   std::string& errorText) const {
  data.clear();
  errorText.clear();
  // Without blocking, so a pipe's name cannot stall the caller at the open.
  const File fd = File::open(path, O_RDONLY | O_NONBLOCK);
  if (!fd.valid()) return fail(errno, errorText);
  struct stat st {};
  // Checks the opened file rather than the path, so the type and size belong to what is read
  // below.
  if (::fstat(fd.fd(), &st) != 0) return fail(errno, errorText);
  if (!S_ISREG(st.st_mode)) return fail(EINVAL, errorText);
  if (st.st_size > maxBytes) return fail(EFBIG, errorText);
  std::string content(static_cast<size_t>(st.st_size), '\0');
  size_t have = 0;
  // A file that grows meanwhile is read up to the bound and no further.
  for (;;) {
    // A full buffer does not prove the end of the file. Below the bound it grows by up to 65536
    // bytes; at the bound one extra byte is probed. With maxBytes 100, a file of 100 bytes passes
    // and one that has grown to 101 gives EFBIG.
    if (have == content.size()) {
      if (static_cast<int64_t>(have) >= maxBytes) {
        char probe = 0;
        const ssize_t n = ::read(fd.fd(), &probe, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(errno, errorText);
        if (n > 0) return fail(EFBIG, errorText);
        break;
      }
      content.resize(static_cast<size_t>(std::min<int64_t>(maxBytes, static_cast<int64_t>(have) + 65536)));
    }
    const ssize_t n = ::read(fd.fd(), content.data() + have, content.size() - have);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(errno, errorText);
    if (n == 0) break;
    have += static_cast<size_t>(n);
  }
  // Cuts off what was allocated but not filled, whether the file shrank or the buffer had just
  // grown.
  content.resize(have);
  data = std::move(content);
  return 0;
}

int32_t FileUtils::replaceWhole(const std::string& path, const std::string& data, unsigned mode,
                                std::string& errorText) const {
  // The temporary name lies in the target's folder, so the rename stays within one file system and
  // replaces the target in one step.
  std::string temp = path + ".tmp-XXXXXX";
  File fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (!fd.valid()) return fail(errno, errorText);
  int error = 0;
  // Sets the permissions before any content is written. Unlike a mode given to open, this one is
  // not reduced by the umask.
  if (::fchmod(fd.fd(), mode) != 0) error = errno;
  if (error == 0) error = fd.append(data);
  // Flushed before the rename, so that after a crash the final name does not point to content that
  // never reached the disk.
  if (error == 0) error = fd.sync();
  // Closes after an earlier failure too, but the first error is the one reported.
  const int closeError = fd.close();
  if (error == 0) error = closeError;
  if (error == 0 && ::rename(temp.c_str(), path.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(temp.c_str());
    return fail(error, errorText);
  }
  // The rename itself is only durable once the folder is flushed.
  platform::syncFolder(parentOf(path));
  return 0;
}

int32_t FileUtils::ReadFilePart(const std::string& path, int64_t start, int64_t length, std::string& data,
                                std::string& errorText) const {
  data.clear();
  errorText.clear();
  // start counts from 1, so 1 means the first byte.
  if (start < 1 || length < 0) return fail(EINVAL, errorText);
  const File fd = File::open(path, O_RDONLY);
  if (!fd.valid()) return fail(errno, errorText);
  struct stat st {};
  if (::fstat(fd.fd(), &st) != 0) return fail(errno, errorText);
  if (S_ISDIR(st.st_mode)) return fail(EISDIR, errorText);
  const int64_t offset = start - 1;
  // Never allocate more than the file can give.
  const int64_t available = std::max<int64_t>(0, static_cast<int64_t>(st.st_size) - offset);
  // For a 10-byte file, start 8 and length 5 give offset 7 and 3 available bytes, so 3 are read. A
  // start past the end gives empty data and still counts as success.
  std::string part(static_cast<size_t>(std::min(length, available)), '\0');
  size_t got = 0;
  // pread may return less than asked, so the loop goes on from the bytes it has.
  while (got < part.size()) {
    const ssize_t n = ::pread(fd.fd(), part.data() + got, part.size() - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(errno, errorText);
    if (n == 0) break;  // the file shrank meanwhile
    got += static_cast<size_t>(n);
  }
  part.resize(got);
  data = std::move(part);
  return 0;
}

std::string FileUtils::GetPathDrive(const std::string& path) const { return platform::mountPointOf(path); }

std::vector<std::string> FileUtils::ListFiles(const std::string& pattern) const { return listMatching(pattern, false); }

std::vector<std::string> FileUtils::ListFolders(const std::string& pattern) const {
  return listMatching(pattern, true);
}

bool FileUtils::CreateFolder(const std::string& path, std::string& errorText) const {
  errorText.clear();
  std::error_code ec;
  fs::create_directories(path, ec);
  std::error_code lookup;
  // The outcome is judged by whether the folder exists now, so one that was already there counts
  // as success.
  if (fs::is_directory(path, lookup)) return true;
  // Prefers the error of the creation, then that of the lookup; if neither failed, something other
  // than a folder has the name.
  if (!ec) ec = lookup ? lookup : std::make_error_code(std::errc::not_a_directory);
  errorText = ec.message();
  return false;
}

int32_t FileUtils::MoveFile(const std::string& from, const std::string& to, std::string& errorText) const {
  errorText.clear();
  // Refusing an existing destination in the rename itself leaves no moment
  // in which a file made meanwhile could be replaced.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  int error = errno;
  if (error == EINVAL || error == ENOSYS) {
    // A file system without that kind of rename: check, then rename.
    struct stat st {};
    // lstat does not follow links, so even a link that leads nowhere counts as an existing
    // destination.
    if (::lstat(to.c_str(), &st) == 0) return fail(EEXIST, errorText);
    error = ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
    if (error == 0) return 0;
  }
  // EXDEV means the two paths are on different file systems, where a rename cannot work; this case
  // alone goes on to copy and delete.
  if (error != EXDEV) return fail(error, errorText);
  if (const int e = platform::copyFile(from, to, false)) return fail(e, errorText);
  if (::unlink(from.c_str()) != 0) {
    // Saved first, because removing the copy may overwrite errno.
    const int e = errno;
    ::unlink(to.c_str());  // keep one copy, in its old place
    return fail(e, errorText);
  }
  return 0;
}

}  // namespace varnel
