/*
 * Finds the mounted file system that holds a path, measures its space and lists the mounts that
 * count as volumes. Paths are normalised first, because mount points are matched as plain text and
 * a link or ".." would mislead the comparison. The mount table is read afresh for each lookup or
 * listing, parsed into entries, and then searched for the longest match or filtered by type. A
 * path or table that cannot be read gives an empty result.
 */
#include "platform/Volume.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace varnel::platform {
namespace {

namespace fs = std::filesystem;

// The kernel writes space, tab, newline and backslash in mount fields as
// three-digit octal escapes (\040 and so on).
std::string unescapeMountField(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  const auto isOctal = [](char c) { return c >= '0' && c <= '7'; };
  for (size_t i = 0; i < field.size(); ++i) {
    // The bound keeps all three digits inside the field, so an escape cut short at the end is
    // copied as it stands.
    if (field[i] == '\\' && i + 3 < field.size() && isOctal(field[i + 1]) && isOctal(field[i + 2]) &&
        isOctal(field[i + 3])) {
      // For \040 this gives 0 * 64 + 4 * 8 + 0 = 32, a space.
      const int value = (field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0');
      // Three octal digits reach 511, more than a byte holds; from \400 on the backslash is kept
      // as ordinary text.
      if (value < 256) {
        out.push_back(static_cast<char>(value));
        i += 3;
        continue;
      }
    }
    out.push_back(field[i]);
  }
  return out;
}

// The views point into the text behind line and are valid only as long as it is. Runs of spaces
// yield no empty fields.
std::vector<std::string_view> splitSpaces(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t pos = 0;
  while (pos < line.size()) {
    const size_t start = line.find_first_not_of(' ', pos);
    if (start == std::string_view::npos) break;
    size_t end = line.find(' ', start);
    if (end == std::string_view::npos) end = line.size();
    fields.push_back(line.substr(start, end - start));
    pos = end;
  }
  return fields;
}

// Absolute, without "." and ".." and with the links of its existing part
// resolved; no trailing slash except for the root.
std::string normalisedPath(const std::string& path) {
  std::error_code ec;
  fs::path p = fs::absolute(fs::path(path), ec);
  if (ec) return {};
  fs::path canonical = fs::weakly_canonical(p, ec);
  // If links cannot be resolved, the path is tidied as text only: /a/../b becomes /b even where /a
  // is a link.
  if (ec) canonical = p.lexically_normal();
  std::string s = canonical.string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

bool isPseudoFileSystem(std::string_view type) {
  static constexpr std::array<std::string_view, 26> kPseudo = {
      "proc",       "sysfs",     "devtmpfs", "devpts",          "tmpfs",      "cgroup", "cgroup2",
      "securityfs", "debugfs",   "tracefs",  "pstore",          "bpf",        "mqueue", "hugetlbfs",
      "configfs",   "fusectl",   "autofs",   "binfmt_misc",     "rpc_pipefs", "nsfs",   "efivarfs",
      "ramfs",      "selinuxfs", "squashfs", "fuse.gvfsd-fuse", "fuse.portal"};
  // The whole type must match, so fuse.portal is left out while a type such as fuse.sshfs passes.
  return std::find(kPseudo.begin(), kPseudo.end(), type) != kPseudo.end();
}

std::vector<MountEntry> readMounts() {
  std::ifstream in("/proc/self/mountinfo", std::ios::binary);
  if (!in) return {};
  std::ostringstream text;
  // Files under /proc report a size of 0, so the text is streamed to its end rather than read by
  // size.
  text << in.rdbuf();
  return parseMountInfo(text.str());
}

}  // namespace

std::optional<VolumeSpace> volumeSpace(const std::string& path) {
  std::string existing = normalisedPath(path);
  if (existing.empty()) return std::nullopt;
  // statvfs needs an existing object: walk up to the nearest one.
  std::error_code ec;
  // With only /data present, /data/new/file is tried as itself, then /data/new, then /data. The
  // root is its own parent, which ends the walk.
  while (!fs::exists(existing, ec)) {
    const std::string parent = fs::path(existing).parent_path().string();
    if (parent.empty() || parent == existing) return std::nullopt;
    existing = parent;
  }
  struct statvfs info {};
  if (::statvfs(existing.c_str(), &info) != 0) return std::nullopt;
  // Block counts are in units of f_frsize; f_bsize serves only when that is 0. 1000 blocks of 4096
  // bytes make 4096000.
  const uint64_t unit = info.f_frsize != 0 ? info.f_frsize : info.f_bsize;
  return VolumeSpace{static_cast<uint64_t>(info.f_bavail) * unit, static_cast<uint64_t>(info.f_blocks) * unit};
}

std::vector<MountEntry> parseMountInfo(std::string_view text) {
  std::vector<MountEntry> mounts;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    const std::vector<std::string_view> fields = splitSpaces(text.substr(pos, end - pos));
    // After a last line without a newline this lies one past the end, which stops the loop.
    pos = end + 1;
    // id parent major:minor root mount-point options [optional...] - type source super-options
    const auto separator = std::find(fields.begin() + std::min<size_t>(fields.size(), 6), fields.end(), "-");
    // The search starts after the six fixed fields because the number of optional ones varies.
    // From the dash on, three fields must remain: the dash, the type and the source, read below as
    // separator[1] and separator[2].
    if (fields.size() < 6 || separator == fields.end() || fields.end() - separator < 3) continue;
    std::string mountPoint = unescapeMountField(fields[4]);
    if (mountPoint.empty() || mountPoint.front() != '/') continue;
    mounts.push_back({std::move(mountPoint), std::string(separator[1]), unescapeMountField(separator[2])});
  }
  return mounts;
}

// The result points into mounts and is valid only while that vector lives unchanged.
const MountEntry* longestMount(const std::vector<MountEntry>& mounts, std::string_view path) {
  const MountEntry* best = nullptr;
  for (const MountEntry& m : mounts) {
    const std::string& mp = m.mountPoint;
    // The slash test keeps /mnt/data from claiming /mnt/database, where the character at index 9
    // is "b".
    const bool contains =
        mp == "/" || path == mp || (path.size() > mp.size() && path.starts_with(mp) && path[mp.size()] == '/');
    if (contains && (!best || mp.size() >= best->mountPoint.size())) best = &m;
  }
  return best;
}

std::string mountPointOf(const std::string& path) {
  const std::string normal = normalisedPath(path);
  if (normal.empty()) return {};
  const std::vector<MountEntry> mounts = readMounts();
  const MountEntry* mount = longestMount(mounts, normal);
  return mount ? mount->mountPoint : std::string();
}

std::vector<std::string> listVolumes() {
  std::vector<std::string> volumes;
  for (const MountEntry& m : readMounts()) {
    if (isPseudoFileSystem(m.fsType)) continue;
    std::error_code ec;
    if (!fs::is_directory(m.mountPoint, ec)) continue;  // a single file mounted in place
    // A folder mounted over again has several entries; the first one sets its place in the list.
    if (std::find(volumes.begin(), volumes.end(), m.mountPoint) == volumes.end()) volumes.push_back(m.mountPoint);
  }
  return volumes;
}

}  // namespace varnel::platform
