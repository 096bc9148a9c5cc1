#include "flowrec/BvFsTools.h"

#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "components/recordformat/LittleEndian.h"
#include "platform/File.h"
#include "platform/FilePreallocation.h"
#include "platform/ProgramFolder.h"
#include "platform/Volume.h"

namespace varnel {

namespace {

constexpr int32_t kInvalid = -1;

int32_t errnoStatus(std::string& text) {
  const int e = errno != 0 ? errno : EIO;
  text = std::strerror(e);
  return e;
}

// The status of a file-layer result: 0, or the error with its text.
int32_t status(int error, std::string& text) {
  if (error == 0) return 0;
  text = std::strerror(error);
  return error;
}

bool fileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

using platform::File;

// The growth step of the pre-allocating writers, before a write of dataLen
// bytes at offset.
int32_t growFor(int fd, int64_t dataLen, int64_t offset, int64_t preAlloc, int64_t maxSize, std::string& errorText,
                int64_t& newFileSize, int64_t& currentFileSize) {
  const int64_t len = File::fileLength(fd);
  if (len < 0) return errnoStatus(errorText);
  currentFileSize = len;
  if (offset + dataLen > len + 1 && preAlloc > 0) {
    // Compared as a double, as the stored sizes were; exact for any real size.
    const double stepped = static_cast<double>(len) + static_cast<double>(preAlloc);
    const int64_t newSize = (len + 1 < maxSize && static_cast<double>(maxSize) < stepped) ? maxSize : len + preAlloc;
    if (const int e = File::writeAllAt(fd, " ", newSize - 1)) return status(e, errorText);
    newFileSize = newSize;
    currentFileSize = newSize;
  }
  return 0;
}

int32_t growAndWrite(int fd, std::string_view data, int64_t offset, int64_t preAlloc, int64_t maxSize,
                     std::string& errorText, int64_t& newFileSize, int64_t& currentFileSize) {
  const int32_t rc = growFor(fd, static_cast<int64_t>(data.size()), offset, preAlloc, maxSize, errorText, newFileSize,
                             currentFileSize);
  if (rc != 0) return rc;
  return status(File::writeAllAt(fd, data, offset - 1), errorText);
}

template <class Out>
int32_t readBlock(const std::string& fileName, int64_t offset, int64_t readLength, Out& out, std::string& errorText) {
  if (!fileExists(fileName)) {
    errorText = "File not found";
    return kInvalid;
  }
  errorText.clear();
  if (readLength == 0) return 0;
  const File fd = File::open(fileName, O_RDONLY);
  if (!fd.valid()) return errnoStatus(errorText);
  const int64_t len = fd.length();
  if (len < 0) return errnoStatus(errorText);
  if (offset < 1) offset = 1;
  if (offset > len) return 0;
  int64_t n = readLength < 0 ? len : readLength;
  if (n > len - offset + 1) n = len - offset + 1;
  out.resize(static_cast<std::size_t>(n));
  if (const int e = fd.readAt(reinterpret_cast<char*>(out.data()), static_cast<std::size_t>(n), offset - 1)) {
    out.clear();
    return status(e, errorText);
  }
  return 0;
}

template <class Out>
int32_t readWhole(const std::string& fileName, Out& out, std::string& errorText) {
  if (!fileExists(fileName)) {
    errorText = "File not found.";
    return kInvalid;
  }
  errorText.clear();
  const File fd = File::open(fileName, O_RDONLY);
  if (!fd.valid()) return errnoStatus(errorText);
  const int64_t len = fd.length();
  if (len < 0) return errnoStatus(errorText);
  out.resize(static_cast<std::size_t>(len));
  if (len > 0) {
    if (const int e = fd.readAt(reinterpret_cast<char*>(out.data()), static_cast<std::size_t>(len), 0)) {
      out.clear();
      return status(e, errorText);
    }
  }
  return 0;
}

template <class Keep>
int32_t search(const std::string& mask, std::vector<std::string>& result, Keep keep) {
  result.assign(1, std::string());
  const auto slash = mask.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : mask.substr(0, slash));
  const std::string pattern = slash == std::string::npos ? mask : mask.substr(slash + 1);
  for (const platform::DirectoryEntry& e : platform::listDirectory(dir)) {
    if (::fnmatch(pattern.c_str(), e.name.c_str(), 0) != 0) continue;
    if (!keep(e)) continue;
    result.push_back(e.name);
  }
  return static_cast<int32_t>(result.size() - 1);
}

// The writers' common start: false (status -1) for an offset below 1.
bool validOffset(int64_t offset, std::string& errorText) {
  if (offset < 1) {
    errorText = "Invalid offset.";
    return false;
  }
  errorText.clear();
  return true;
}

}  // namespace

int32_t LastInStr(std::string_view text, std::string_view search) {
  if (text.empty() || search.empty()) return 0;
  int32_t last = 0;
  std::size_t from = 0;
  while (true) {
    const auto at = text.find(search, from);
    if (at == std::string_view::npos) break;
    last = static_cast<int32_t>(at) + 1;
    from = at + search.size();
  }
  return last;
}

bool BvFsTools::FastFilePreallocateXP(const std::string& FileName, int64_t FileSize, std::string& ErrorText) const {
  if (FileSize < 0) {
    ErrorText = "SetFilePointer error: " + std::to_string(EINVAL);
    return false;
  }
  // Reserved space reads as zeros, so no stale disk content ever shows.
  const platform::PreallocationResult r = platform::preallocateFile(FileName, FileSize);
  switch (r.status) {
    case platform::PreallocationStatus::Allocated:
      return true;
    case platform::PreallocationStatus::NotSupported:
      ErrorText = "SetFileValidData Error=" + std::to_string(r.error);
      return false;
    case platform::PreallocationStatus::Failed:
      break;
  }
  ErrorText = (r.step == "open" ? "CreateFile error: " : "SetEndOfFile error: ") + std::to_string(r.error);
  return false;
}

std::string BvFsTools::GetFileVolume(const std::string& FileName) const {
  const std::string mount =
      platform::mountPointOf(!FileName.empty() && FileName[0] == '/' ? FileName : platform::programFolder());
  return mount.empty() ? "/" : mount;
}

int32_t BvFsTools::ReadFile(const std::string& FileName, std::vector<uint8_t>& Data, std::string& ErrorText) const {
  const int32_t rc = readWhole(FileName, Data, ErrorText);
  if (rc == kInvalid) Data.assign(1, 0);
  return rc;
}

int32_t BvFsTools::ReadFileStr(const std::string& FileName, std::string& Data, std::string& ErrorText) const {
  const int32_t rc = readWhole(FileName, Data, ErrorText);
  if (rc == kInvalid) Data.clear();
  return rc;
}

int32_t BvFsTools::ReadFileBlock(const std::string& FileName, int64_t offset, int64_t ReadLength, std::string& ReadData,
                                 std::string& ErrorDescription) const {
  ReadData.clear();
  return readBlock(FileName, offset, ReadLength, ReadData, ErrorDescription);
}

int32_t BvFsTools::ReadFileBlockBytes(const std::string& FileName, int64_t offset, int64_t ReadLength,
                                      std::vector<uint8_t>& ReadData, std::string& ErrorDescription) const {
  ReadData.assign(1, 0);
  if (!fileExists(FileName)) {
    ErrorDescription = "File not found";
    return kInvalid;
  }
  std::vector<uint8_t> got;
  const int32_t rc = readBlock(FileName, offset, ReadLength, got, ErrorDescription);
  if (rc == 0 && !got.empty()) ReadData = std::move(got);
  return rc;
}

int32_t BvFsTools::RenameFile(const std::string& FileFrom, const std::string& FileTo) const {
  // rename() replaces an existing target in one step, so a failed move never
  // costs the target.
  if (::rename(FileFrom.c_str(), FileTo.c_str()) == 0) return 1;
  if (errno != EXDEV) return 0;
  if (platform::copyFile(FileFrom, FileTo, true) != 0) return 0;
  ::unlink(FileFrom.c_str());
  return 1;
}

int32_t BvFsTools::FileSearch(const std::string& mask, std::vector<std::string>& ResultFiles) const {
  return search(mask, ResultFiles, [](const platform::DirectoryEntry&) { return true; });
}

int32_t BvFsTools::DirectorySearch(const std::string& mask, std::vector<std::string>& ResultDirs) const {
  return search(mask, ResultDirs, [](const platform::DirectoryEntry& e) { return e.isDirectory; });
}

int32_t BvFsTools::WriteToFile(const std::string& FileName, std::string_view Data, int64_t offset,
                               std::string& ErrorText) const {
  if (!validOffset(offset, ErrorText)) return kInvalid;
  if (Data.empty()) return 0;
  const File fd = File::open(FileName, O_RDWR | O_CREAT);
  if (!fd.valid()) return errnoStatus(ErrorText);
  return status(fd.writeAt(Data, offset - 1), ErrorText);
}

void BvFsTools::CloseFile(FileNumber fileNumber) const {
  if (fileNumber > kNoFileNumber) ::close(fileNumber);
}

std::string BvFsTools::ExtractFileName(std::string_view FileNameWithPath, bool RemoveExtension) const {
  const int32_t slash = LastInStr(FileNameWithPath, "/");
  std::string name(FileNameWithPath.substr(static_cast<std::size_t>(slash)));
  if (RemoveExtension) {
    const int32_t dot = LastInStr(name, ".");
    if (dot > 0) name.resize(static_cast<std::size_t>(dot - 1));
  }
  return name;
}

std::string BvFsTools::ExtractFileExtension(std::string_view FileNameWithPath) const {
  const int32_t dot = LastInStr(FileNameWithPath, ".");
  if (dot == 0) return {};
  return std::string(FileNameWithPath.substr(static_cast<std::size_t>(dot)));
}

std::string BvFsTools::ExtractFilePath(std::string_view FileNameWithPath) const {
  const int32_t slash = LastInStr(FileNameWithPath, "/");
  return std::string(FileNameWithPath.substr(0, static_cast<std::size_t>(slash)));
}

BvFsTools::FileNumber BvFsTools::OpenFile(const std::string& FileName, uint8_t /*AccessType*/, int32_t& ErrorCode,
                                          std::string& ErrorDescription) const {
  ErrorCode = 0;
  ErrorDescription.clear();
  int fd = File::open(FileName, O_RDWR | O_CREAT).release();
  if (fd < 0) {
    ErrorCode = errnoStatus(ErrorDescription);
    return kNoFileNumber;
  }
  if (fd == 0) {
    // Descriptor 0 would read as failure to callers, so never hand it out.
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 1);
    ::close(fd);
    if (moved < 0) {
      ErrorCode = errnoStatus(ErrorDescription);
      return kNoFileNumber;
    }
    fd = moved;
  }
  if (fd > INT16_MAX) {
    ::close(fd);
    ErrorCode = EMFILE;
    ErrorDescription = std::strerror(EMFILE);
    return kNoFileNumber;
  }
  return static_cast<FileNumber>(fd);
}

int32_t BvFsTools::WriteToOpenedFile(FileNumber fileNumber, std::string_view Data, int64_t offset,
                                     std::string& ErrorText) const {
  if (!validOffset(offset, ErrorText)) return kInvalid;
  if (Data.empty()) return 0;
  return status(File::writeAllAt(fileNumber, Data, offset - 1), ErrorText);
}

int32_t BvFsTools::AppendFilePreAlloc(const std::string& FileName, std::string_view Data, int64_t PreAlloc,
                                      int64_t MaxSize, std::string& ErrorText, int64_t& TotalDataSize) const {
  static constexpr std::string_view kHeader =
      "      This is a log file. First row contains offset data. Please do NOT edit this file\r\n";
  TotalDataSize = -1;
  ErrorText.clear();
  if (Data.empty()) return 0;
  const File fd = File::open(FileName, O_RDWR | O_CREAT);
  if (!fd.valid()) return errnoStatus(ErrorText);
  const int64_t len = fd.length();
  if (len < 0) return errnoStatus(ErrorText);
  int64_t next = 0;
  if (len < 4) {
    if (const int e = fd.writeAt(kHeader, 0)) return status(e, ErrorText);
    next = static_cast<int64_t>(kHeader.size()) + 1;
  } else {
    char b[4];
    if (const int e = fd.readAt(b, 4, 0)) return status(e, ErrorText);
    next = le::get32(b);
    if (next > len + 1 || next < 5) next = len + 1;
  }
  const auto dataLen = static_cast<int64_t>(Data.size());
  if (next + dataLen > len + 1 && PreAlloc >= 1) {
    const int64_t target = len + PreAlloc < MaxSize ? len + PreAlloc : MaxSize;
    if (target > len) {
      if (const int e = fd.writeAt(" ", target - 1)) return status(e, ErrorText);
    }
  }
  if (const int e = fd.writeAt(Data, next - 1)) return status(e, ErrorText);
  next += dataLen;
  char b[4];
  le::put32(b, static_cast<int32_t>(next));
  if (const int e = fd.writeAt(std::string_view(b, 4), 0)) return status(e, ErrorText);
  TotalDataSize = next - 5;
  return 0;
}

int32_t BvFsTools::WritePreAlloc(const std::string& FileName, std::string_view Data, int64_t offset, int64_t PreAlloc,
                                 int64_t MaxSize, std::string& ErrorText, int64_t& NewFileSize) const {
  NewFileSize = -1;
  if (!validOffset(offset, ErrorText)) return kInvalid;
  if (Data.empty()) return 0;
  const File fd = File::open(FileName, O_RDWR | O_CREAT);
  if (!fd.valid()) return errnoStatus(ErrorText);
  int64_t current = 0;
  return growAndWrite(fd.fd(), Data, offset, PreAlloc, MaxSize, ErrorText, NewFileSize, current);
}

int32_t BvFsTools::WritePreAllocOpenedFile(FileNumber fileNumber, std::string_view Data, int64_t offset,
                                           int64_t PreAlloc, int64_t MaxSize, std::string& ErrorText,
                                           int64_t& NewFileSize, int64_t& CurrentFileSize) const {
  NewFileSize = -1;
  if (!validOffset(offset, ErrorText)) return kInvalid;
  if (Data.empty()) return 0;
  return growAndWrite(fileNumber, Data, offset, PreAlloc, MaxSize, ErrorText, NewFileSize, CurrentFileSize);
}

int32_t BvFsTools::WritePreAllocOpenedFileV(FileNumber fileNumber, const std::vector<std::string_view>& Data,
                                            int64_t offset, int64_t PreAlloc, int64_t MaxSize, std::string& ErrorText,
                                            int64_t& NewFileSize, int64_t& CurrentFileSize) const {
  NewFileSize = -1;
  if (!validOffset(offset, ErrorText)) return kInvalid;
  int64_t total = 0;
  for (const auto& d : Data) total += static_cast<int64_t>(d.size());
  if (total == 0) return 0;
  const int32_t rc = growFor(fileNumber, total, offset, PreAlloc, MaxSize, ErrorText, NewFileSize, CurrentFileSize);
  if (rc != 0) return rc;
  return status(File::writeAllAt(fileNumber, Data, offset - 1), ErrorText);
}

bool BvFsTools::createPath(const std::string& strDirName) const {
  const auto ensure = [](const std::string& dir) {
    if (dir.empty()) return true;
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    return ::mkdir(dir.c_str(), 0755) == 0 || errno == EEXIST;
  };
  for (std::size_t i = 1; i < strDirName.size(); ++i) {
    if (strDirName[i] == '/' && !ensure(strDirName.substr(0, i))) return false;
  }
  return ensure(strDirName);
}

int64_t BvFsTools::FileLength(FileNumber fileNumber) {
  if (fileNumber <= kNoFileNumber) return -1;
  return File::fileLength(fileNumber);
}

}  // namespace varnel
