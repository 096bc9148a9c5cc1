#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace varnel {

// 1-based position of the last occurrence of search in text, 0 when there is
// none or either is empty. Occurrences are counted without overlap, scanning
// from the left (the last "aaa" in "aaaa" is at 1).
int32_t LastInStr(std::string_view text, std::string_view search);

// File operations for the recording code: binary files under process-wide
// file numbers, writes at 1-based positions, growth ahead of the writes in
// large steps, fast pre-allocation, rename with overwrite, whole-file and block
// reads, directory listings and path parts. Paths use "/".
//
// Status results: 0 success, -1 for failures the member tests itself (with its
// own text), otherwise the system's error number with its description in the
// error-text argument. Every member that opens a file closes it on all paths.
class BvFsTools {
 public:
  using FileNumber = int16_t;
  // OpenFile's answer on failure; open files have numbers above it.
  static constexpr FileNumber kNoFileNumber = 0;

  // Creates (or truncates) FileName and reserves FileSize bytes for it in one
  // step. When the file system cannot reserve space the file is left empty
  // (ordinary growth then applies) and the answer is false.
  bool FastFilePreallocateXP(const std::string& FileName, int64_t FileSize, std::string& ErrorText) const;
  // Mount point of the file system that holds FileName (or, for a relative
  // path, the program's folder).
  std::string GetFileVolume(const std::string& FileName) const;
  int32_t ReadFile(const std::string& FileName, std::vector<uint8_t>& Data, std::string& ErrorText) const;
  int32_t ReadFileStr(const std::string& FileName, std::string& Data, std::string& ErrorText) const;
  int32_t ReadFileBlock(const std::string& FileName, int64_t offset, int64_t ReadLength, std::string& ReadData,
                        std::string& ErrorDescription) const;
  int32_t ReadFileBlockBytes(const std::string& FileName, int64_t offset, int64_t ReadLength,
                             std::vector<uint8_t>& ReadData, std::string& ErrorDescription) const;
  // Non-zero when FileFrom now stands under FileTo (an existing FileTo is
  // replaced; a move across file systems copies and deletes).
  int32_t RenameFile(const std::string& FileFrom, const std::string& FileTo) const;
  // ResultFiles[0] is "", the names found follow; answers how many.
  int32_t FileSearch(const std::string& mask, std::vector<std::string>& ResultFiles) const;
  int32_t DirectorySearch(const std::string& mask, std::vector<std::string>& ResultDirs) const;
  int32_t WriteToFile(const std::string& FileName, std::string_view Data, int64_t offset, std::string& ErrorText) const;
  void CloseFile(FileNumber fileNumber) const;
  std::string ExtractFileName(std::string_view FileNameWithPath, bool RemoveExtension = false) const;
  std::string ExtractFileExtension(std::string_view FileNameWithPath) const;
  std::string ExtractFilePath(std::string_view FileNameWithPath) const;
  // Opens (creating when missing) for reading and writing; kNoFileNumber on
  // failure.
  FileNumber OpenFile(const std::string& FileName, uint8_t AccessType, int32_t& ErrorCode,
                      std::string& ErrorDescription) const;
  int32_t WriteToOpenedFile(FileNumber fileNumber, std::string_view Data, int64_t offset, std::string& ErrorText) const;
  int32_t AppendFilePreAlloc(const std::string& FileName, std::string_view Data, int64_t PreAlloc, int64_t MaxSize,
                             std::string& ErrorText, int64_t& TotalDataSize) const;
  int32_t WritePreAlloc(const std::string& FileName, std::string_view Data, int64_t offset, int64_t PreAlloc,
                        int64_t MaxSize, std::string& ErrorText, int64_t& NewFileSize) const;
  // Before a write that ends past the end of the file, extends it by PreAlloc
  // bytes (or up to MaxSize when that lies in between) by writing one space
  // byte at the new last position. NewFileSize is -1 unless it grew.
  int32_t WritePreAllocOpenedFile(FileNumber fileNumber, std::string_view Data, int64_t offset, int64_t PreAlloc,
                                  int64_t MaxSize, std::string& ErrorText, int64_t& NewFileSize,
                                  int64_t& CurrentFileSize) const;
  // The same for data in several pieces written back to back from offset in
  // one gather write, so the pieces are never copied together first.
  int32_t WritePreAllocOpenedFileV(FileNumber fileNumber, const std::vector<std::string_view>& Data, int64_t offset,
                                   int64_t PreAlloc, int64_t MaxSize, std::string& ErrorText, int64_t& NewFileSize,
                                   int64_t& CurrentFileSize) const;
  bool createPath(const std::string& strDirName) const;

  // Length of an open file, -1 on failure.
  static int64_t FileLength(FileNumber fileNumber);
};

}  // namespace varnel
