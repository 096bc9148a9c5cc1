/*
 * Turns a file code into a base path, or into an empty string as soon as one check fails.
 * ResolveFileCode splits the code, checks the file part and then picks the folder by the root: an
 * engine's DBPath or the archive. Paths are built by plain concatenation, so the name checks must
 * come first. The resolver keeps only references to the engines and the archive setting, and both
 * must outlive it.
 */
#include "server/storage/FileCode.h"

#include <algorithm>

#include "platform/CodePage1257.h"
#include "server/sources/FlowrecPool.h"

namespace varnel {

namespace {

// The length of "SRC\a\b". A code with an empty folder therefore needs two characters in its file
// part.
constexpr size_t kMinCodeLength = 7;

}  // namespace

// Later backslashes stay in the file part: "SRC\Cam1\a\b" gives the file "a\b", which IsPlainName
// then refuses. After a failure parts may be partly filled.
bool SplitFilePath(std::string_view code, FileCodeParts& parts) {
  parts = {};
  if (code.size() < kMinCodeLength) return false;
  const size_t p1 = code.find('\\');
  if (p1 == std::string_view::npos) return false;
  parts.root = std::string(code.substr(0, p1));
  const size_t p2 = code.find('\\', p1 + 1);
  if (p2 == std::string_view::npos) return false;
  parts.folder = std::string(code.substr(p1 + 1, p2 - p1 - 1));
  parts.file = std::string(code.substr(p2 + 1));
  return true;
}

bool IsPlainName(std::string_view name) {
  if (name.empty()) return false;
  if (std::all_of(name.begin(), name.end(), [](char c) { return c == '.'; })) return false;
  return std::none_of(name.begin(), name.end(), [](char c) {
    // As a signed char, a letter above 0x7F would be negative and pass for a control character.
    const auto u = static_cast<unsigned char>(c);
    return c == '\\' || c == '/' || c == ':' || u < 0x20 || u == 0x7F;
  });
}

int16_t FileCodeResolver::FindFlowrecBySourceName(std::string_view name) const {
  for (int32_t e = 1; e <= m_engines.upperBound(); ++e) {
    if (m_engines[e].SourceName() == name) return static_cast<int16_t>(e);
  }
  return -1;
}

std::string FileCodeResolver::archiveFolder() const {
  if (m_archPath.empty() || m_archPath.front() != '/') return {};
  // Plain concatenation onto a folder without its separator would name a
  // sibling of the archive.
  return m_archPath.back() == '/' ? m_archPath : m_archPath + "/";
}

std::string FileCodeResolver::archiveSubfolder(std::string_view folder) const {
  const std::string archive = archiveFolder();
  if (archive.empty()) return {};
  if (folder.empty()) return archive;
  if (!IsPlainName(folder)) return {};
  return archive + std::string(folder) + "/";
}

std::string FileCodeResolver::ResolveFileCode(std::string_view code) const {
  FileCodeParts parts;
  int16_t element = -1;
  return ResolveFileCode(code, parts, element);
}

std::string FileCodeResolver::ResolveFileCode(std::string_view code, FileCodeParts& parts, int16_t& element) const {
  element = -1;
  if (!SplitFilePath(code, parts)) return {};
  if (!IsPlainName(parts.file)) return {};
  const std::string root = platform::CodePage1257::toUpper(parts.root);
  if (root == "SRC") {
    // The source's name also names its archive folder.
    if (!IsPlainName(parts.folder)) return {};
    const int16_t e = FindFlowrecBySourceName(parts.folder);
    if (e < 1) return {};
    std::string folder = m_engines[e].DBPath();
    if (folder.empty()) return {};
    if (folder.back() != '/') folder += '/';
    // Set only once the folder is known, so a failed lookup leaves -1.
    element = e;
    return folder + parts.file;
  }
  if (root == "ARC") {
    const std::string folder = archiveSubfolder(parts.folder);
    // Without this check a refused folder would yield the bare file name, a path relative to the
    // working directory.
    return folder.empty() ? std::string() : folder + parts.file;
  }
  return {};
}

}  // namespace varnel
