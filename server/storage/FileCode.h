#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace varnel {

class FlowrecPool;

// The parts of a file code "root\folder\file".
struct FileCodeParts {
  std::string root;
  std::string folder;
  std::string file;
};

// Splits a code at its first and second backslash; false when it is shorter
// than 7 characters or has fewer than two backslashes.
bool SplitFilePath(std::string_view code, FileCodeParts& parts);

// A name that stays inside the folder it is appended to: not empty, not only
// dots, no "\", "/" or ":", no control characters.
bool IsPlainName(std::string_view name);

// The one place where a client's file code becomes a path:
//   "SRC\<source name>\<base name>"  -> the source's recording folder & base name
//   "ARC\<folder>\<base name>"       -> the archive folder & folder & "/" & base name
//   "ARC\\<base name>"               -> the archive folder & base name
// Roots compare without regard to case, source names exactly. Every part is
// a plain name and the archive folder must be absolute, so a resolved path
// lies inside a recording folder or directly below the archive folder.
class FileCodeResolver {
 public:
  // archPath is the server's ArchPath setting, read at every use.
  FileCodeResolver(const FlowrecPool& engines, const std::string& archPath)
      : m_engines(engines), m_archPath(archPath) {}

  // The recording's base path, or "" when the code names no recording place.
  std::string ResolveFileCode(std::string_view code) const;
  // The same, also giving the parts and, for "SRC", the engine element (else -1).
  std::string ResolveFileCode(std::string_view code, FileCodeParts& parts, int16_t& element) const;

  // The lowest engine element from 1 up, free ones included, whose SourceName
  // equals name exactly; -1 when none.
  int16_t FindFlowrecBySourceName(std::string_view name) const;

  // The archive folder ending with "/"; "" when ArchPath is not absolute.
  std::string archiveFolder() const;
  // The archive folder with one folder below it (empty: the archive itself),
  // ending with "/"; "" unless the folder is empty or a plain name.
  std::string archiveSubfolder(std::string_view folder) const;

 private:
  const FlowrecPool& m_engines;
  const std::string& m_archPath;
};

}  // namespace varnel
