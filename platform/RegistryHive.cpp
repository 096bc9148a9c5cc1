/*
 * Keeps a tree of keys and typed values in one text file and answers registry calls on it. Methods
 * that read the hive call load, which parses the file again only when its stamp differs, then walk
 * the cached tree from the root. Methods that change it pass a callback to modify, which takes the
 * lock, reloads, runs the callback and lets save replace the file by rename. A RegKey is only a
 * path, so a handle is looked up anew at each call and may find its key gone. Node::write and
 * parseText are a pair: the text one writes, the other reads back.
 */
#include "platform/RegistryHive.h"

#include "platform/ProgramFolder.h"

#include "platform/CodePage1257.h"
#include "platform/File.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <map>
#include <optional>
#include <random>

namespace varnel::platform {
namespace {

// Names fold case by the system's code page, as every other name does.
unsigned char foldByte(char c) { return static_cast<unsigned char>(CodePage1257::toUpper(c)); }

// Orders by folded bytes, and a name that is the start of another comes first: "Run" and "RUNS"
// agree for three bytes, then the shorter one gives -1. The map of subkeys relies on this order.
int compareNames(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char x = foldByte(a[i]);
    const unsigned char y = foldByte(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// Names of different length cannot match, so the length test spares the folding.
bool sameName(std::string_view a, std::string_view b) { return a.size() == b.size() && compareNames(a, b) == 0; }

// The transparent mark lets the map be searched with a string_view without building a string.
struct NameLess {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const { return compareNames(a, b) < 0; }
};

// Key names are written between brackets without escapes, so a control byte such as a line feed
// would break the line format, and "\" would read as a separator. The cast matters: as a signed
// char, bytes from 0x80 up would be negative and count as below 0x20.
bool validKeyName(std::string_view name) {
  if (name.empty() || name.size() > kMaxKeyNameLength) return false;
  return std::none_of(name.begin(), name.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b < 0x20 || b == 0x7F || c == '\\';
  });
}

// Splits a key path into its names; nullopt when a name is empty or
// ill-formed, or when there are more than kMaxKeyDepth of them. One trailing
// "\" is allowed.
std::optional<std::vector<std::string_view>> splitPath(std::string_view path) {
  std::vector<std::string_view> names;
  // The empty path is valid and means the root: a list with no names.
  if (path.empty()) return names;
  // A path of just "\" becomes empty here and then fails below as an empty name.
  if (path.back() == '\\') path.remove_suffix(1);
  std::size_t start = 0;
  while (true) {
    const std::size_t end = path.find('\\', start);
    const std::string_view name =
        path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // The depth is tested before adding, so exactly kMaxKeyDepth names pass and one more fails.
    if (!validKeyName(name) || names.size() == kMaxKeyDepth) return std::nullopt;
    names.push_back(name);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return names;
}

// The names of subKey below parent, when the key they lead to is not deeper
// than kMaxKeyDepth.
std::optional<std::vector<std::string_view>> namesBelow(const RegKey& parent, std::string_view subKey) {
  auto names = splitPath(subKey);
  const auto above = splitPath(parent.path);
  if (names && above && above->size() + names->size() > kMaxKeyDepth) return std::nullopt;
  return names;
}

// A child of the root gets no leading "\", which splitPath would refuse as an empty first name.
std::string joinPath(std::string_view parent, std::string_view child) {
  if (parent.empty()) return std::string(child);
  std::string out(parent);
  out += '\\';
  out += child;
  return out;
}

constexpr std::size_t kHeadLength = 64;

// The first bytes of the file: they hold each save's own mark.
std::string readHead(int fd) {
  char buffer[kHeadLength];
  ssize_t n = 0;
  do {
    // pread leaves the file offset alone, so load can still read the whole text through the same
    // descriptor.
    n = ::pread(fd, buffer, sizeof buffer, 0);
  } while (n < 0 && errno == EINTR);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

int64_t timespecNs(const timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec; }

constexpr char kHexDigits[] = "0123456789abcdef";

// Gives -1 for anything that is not a hexadecimal digit; the parsers test for that before using
// the value.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Escapes quotes, backslashes and control bytes so that a value always stays on one line: a tab is
// written as \x09. Bytes from 0x80 up pass unchanged.
void appendQuoted(std::string& out, std::string_view text) {
  out += '"';
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (c == '\\' || c == '"') {
      out += '\\';
      out += c;
    } else if (b < 0x20 || b == 0x7F) {
      out += "\\x";
      out += kHexDigits[b >> 4];
      out += kHexDigits[b & 0xF];
    } else {
      out += c;
    }
  }
  out += '"';
}

// Picks the form by type and content so that parseValueLine restores the exact bytes. The readable
// forms serve only data they can express; a string without its final zero, or a dword that is not
// four bytes long, goes out as hex bytes with its type.
void appendValueLine(std::string& out, const RegValue& value) {
  if (value.name.empty()) {
    out += '@';
  } else {
    appendQuoted(out, value.name);
  }
  out += '=';
  const std::string& data = value.data;
  if (value.type == kRegSz && !data.empty() && data.back() == '\0') {
    // Only the last zero is dropped; zeros inside the text are written as \x00.
    appendQuoted(out, std::string_view(data).substr(0, data.size() - 1));
  } else if (value.type == kRegDword && data.size() == 4) {
    out += "dword:";
    // The data is little-endian and the text shows the high byte first: bytes 10 27 00 00 become
    // dword:00002710.
    for (int i = 3; i >= 0; --i) {
      const auto b = static_cast<unsigned char>(data[static_cast<std::size_t>(i)]);
      out += kHexDigits[b >> 4];
      out += kHexDigits[b & 0xF];
    }
  } else {
    if (value.type == kRegBinary) {
      out += "hex:";
    } else {
      out += "hex(";
      char digits[16];
      int n = 0;
      uint32_t t = value.type;
      // Digits come out lowest first and are printed in reverse. The loop runs at least once, so
      // type 0 gives "hex(0):", and a 32-bit type needs no more than 8 of the 16 places.
      do {
        digits[n++] = kHexDigits[t & 0xF];
        t >>= 4;
      } while (t != 0);
      while (n > 0) out += digits[--n];
      out += "):";
    }
    for (std::size_t i = 0; i < data.size(); ++i) {
      if (i > 0) out += ',';
      const auto b = static_cast<unsigned char>(data[i]);
      out += kHexDigits[b >> 4];
      out += kHexDigits[b & 0xF];
    }
  }
  out += '\n';
}

// Reads a quoted text at `at` (which stands on the opening quote).
std::optional<std::string> parseQuoted(std::string_view line, std::size_t& at) {
  if (at >= line.size() || line[at] != '"') return std::nullopt;
  ++at;
  std::string out;
  while (at < line.size()) {
    const char c = line[at++];
    // On success `at` stands just behind the closing quote, where the caller goes on.
    if (c == '"') return out;
    if (c != '\\') {
      out += c;
      continue;
    }
    if (at >= line.size()) return std::nullopt;
    const char e = line[at++];
    if (e == '\\' || e == '"') {
      out += e;
    } else if (e == 'x' && at + 1 < line.size() && hexValue(line[at]) >= 0 && hexValue(line[at + 1]) >= 0) {
      // For \x09 the two digits give 0 * 16 + 9 = 9, one byte.
      out += static_cast<char>(hexValue(line[at]) * 16 + hexValue(line[at + 1]));
      at += 2;
    } else {
      // An unknown escape makes the whole line ill-formed instead of being kept as plain text.
      return std::nullopt;
    }
  }
  // The line ended before the closing quote.
  return std::nullopt;
}

// Reads one line as appendValueLine writes it, a name or @, then = and the data. Anything left
// over or out of place gives nullopt, so a damaged line is never half accepted.
std::optional<RegValue> parseValueLine(std::string_view line) {
  RegValue value;
  std::size_t at = 0;
  if (line.starts_with('@')) {
    at = 1;
  } else {
    auto name = parseQuoted(line, at);
    if (!name) return std::nullopt;
    value.name = std::move(*name);
  }
  if (at >= line.size() || line[at] != '=') return std::nullopt;
  const std::string_view rest = line.substr(at + 1);
  if (rest.starts_with('"')) {
    std::size_t pos = 0;
    auto text = parseQuoted(rest, pos);
    // Text after the closing quote is refused.
    if (!text || pos != rest.size()) return std::nullopt;
    value.type = kRegSz;
    value.data = std::move(*text);
    // The final zero that appendValueLine left out is put back, as it is part of the stored data.
    value.data += '\0';
    return value;
  }
  if (rest.starts_with("dword:")) {
    const std::string_view digits = rest.substr(6);
    // Exactly eight digits, so the shifts below fill v without losing any.
    if (digits.size() != 8) return std::nullopt;
    uint32_t v = 0;
    for (const char c : digits) {
      const int d = hexValue(c);
      if (d < 0) return std::nullopt;
      v = v << 4 | static_cast<uint32_t>(d);
    }
    value.type = kRegDword;
    // Stored low byte first whatever the machine's own order: 00002710 gives bytes 10 27 00 00.
    for (int i = 0; i < 4; ++i) value.data += static_cast<char>((v >> (8 * i)) & 0xFF);
    return value;
  }
  std::string_view bytes;
  if (rest.starts_with("hex:")) {
    value.type = kRegBinary;
    bytes = rest.substr(4);
  } else if (rest.starts_with("hex(")) {
    const std::size_t close = rest.find("):");
    // The type's digits start at index 4, so a close of 5 to 12 means one to eight digits, which
    // fit in 32 bits. In "hex(7):" close is 5.
    if (close == std::string_view::npos || close == 4 || close > 12) return std::nullopt;
    uint32_t t = 0;
    for (const char c : rest.substr(4, close - 4)) {
      const int d = hexValue(c);
      if (d < 0) return std::nullopt;
      t = t << 4 | static_cast<uint32_t>(d);
    }
    value.type = t;
    bytes = rest.substr(close + 2);
  } else {
    return std::nullopt;
  }
  // Pairs of digits separated by commas; nothing at all for no bytes.
  for (std::size_t i = 0; i < bytes.size();) {
    // Each pair after the first needs its comma. A trailing comma fails: in "01," the index passes
    // the comma to 3 and finds no pair there.
    if (i > 0) {
      if (bytes[i] != ',') return std::nullopt;
      ++i;
    }
    if (i + 1 >= bytes.size() || hexValue(bytes[i]) < 0 || hexValue(bytes[i + 1]) < 0) return std::nullopt;
    value.data += static_cast<char>(hexValue(bytes[i]) * 16 + hexValue(bytes[i + 1]));
    i += 2;
  }
  return value;
}

}  // namespace

// One key of the tree. It owns its subkeys, so erasing an entry destroys everything below it, and
// pointers to nodes are only borrowed. Subkeys are sorted by folded name and keep the spelling
// they were created with.
struct RegistryHive::Node {
  std::vector<RegValue> values;  // creation order
  std::map<std::string, std::unique_ptr<Node>, NameLess> subkeys;

  // The pointer goes stale once a value is added or erased, because the vector may move its
  // elements.
  RegValue* findValue(std::string_view name) {
    for (RegValue& v : values) {
      if (sameName(v.name, name)) return &v;
    }
    return nullptr;
  }

  // An existing value keeps its place and the spelling of its name; only type and data change. The
  // empty name is the key's default value, written as @.
  void setValue(std::string_view name, uint32_t type, std::string_view data) {
    if (RegValue* v = findValue(name)) {
      v->type = type;
      v->data.assign(data);
    } else {
      values.push_back(RegValue{std::string(name), type, std::string(data)});
    }
  }

  // Null when there is no such subkey; nothing is created, unlike childOrNew.
  Node* child(std::string_view name) const {
    const auto it = subkeys.find(name);
    return it == subkeys.end() ? nullptr : it->second.get();
  }

  Node& childOrNew(std::string_view name) {
    auto it = subkeys.find(name);
    if (it == subkeys.end()) it = subkeys.emplace(std::string(name), std::make_unique<Node>()).first;
    return *it->second;
  }

  // Levels of keys below this one.
  std::size_t height() const {
    std::size_t h = 0;
    // A key without subkeys has height 0, and one whose only subkey is a leaf has height 1.
    for (const auto& entry : subkeys) h = std::max(h, entry.second->height() + 1);
    return h;
  }

  // Takes over the keys and values of other; values of the same name are replaced.
  void merge(const Node& other) {
    // Values and keys that other lacks stay as they are, so a merge adds and replaces but never
    // removes.
    for (const RegValue& v : other.values) setValue(v.name, v.type, v.data);
    for (const auto& [name, sub] : other.subkeys) childOrNew(name).merge(*sub);
  }

  void write(std::string& out, const std::string& path) const {
    // Every key below the root gets its own line even without values, otherwise empty keys would
    // be lost at the next load. The root appears, as "[]", only when it holds values.
    if (!path.empty() || !values.empty()) {
      out += '\n';
      out += '[';
      out += path;
      out += "]\n";
      for (const RegValue& v : values) appendValueLine(out, v);
    }
    for (const auto& [name, sub] : subkeys) sub->write(out, joinPath(path, name));
  }
};

// Exclusive lock on the hive's lock file, held while a change is read,
// applied and written.
class RegistryHive::Lock {
 public:
  // The lock sits on a separate file because save replaces the hive by rename: a lock on the hive
  // itself would stay with the old file while another process locked the new one.
  explicit Lock(const std::filesystem::path& hive) {
    File file = File::open(hive.string() + ".lock", O_RDWR | O_CREAT, 0600);
    if (!file.valid()) return;
    // flock waits until the lock is free; a signal only restarts the wait, and other errors leave
    // the lock not held.
    while (::flock(file.fd(), LOCK_EX) != 0) {
      if (errno != EINTR) return;
    }
    file_ = std::move(file);  // closing it releases the lock
  }
  bool held() const { return file_.valid(); }

 private:
  File file_;
};

std::filesystem::path RegistryHive::defaultPath() {
  // A variable that is set but empty counts as unset.
  if (const char* reg = std::getenv("VARNEL_REGISTRY"); reg != nullptr && *reg != '\0') return reg;
  return std::filesystem::path(programFolder()) / "registry.hive";
}

RegistryHive::RegistryHive(std::filesystem::path file) : file_(std::move(file)) {}
RegistryHive::RegistryHive() : RegistryHive(defaultPath()) {}
// Defined here, where Node is complete, because destroying root_ needs its full type.
RegistryHive::~RegistryHive() = default;
RegistryHive::RegistryHive(RegistryHive&&) noexcept = default;
RegistryHive& RegistryHive::operator=(RegistryHive&&) noexcept = default;

// Brings the cached tree up to the file on disk. The file is only ever
// replaced by rename, and every save writes a fresh random mark into its
// first line, so a version is known by its identity, times and first bytes
// even where a freed inode number is reused within one timestamp tick.
int32_t RegistryHive::load() const {
  const File file = File::open(file_.string(), O_RDONLY);
  const int fd = file.fd();
  if (!file.valid()) {
    // Only a missing file counts as an empty registry. With other errors the cache stays as it was
    // and the call fails.
    if (errno != ENOENT) return kErrorRegistryIoFailed;
    // The tree is emptied on the first load or when the file has vanished since; otherwise the
    // cached empty tree still holds.
    if (!loaded_ || stamp_.exists) {
      root_ = std::make_unique<Node>();
      stamp_ = Stamp{};
      loadStatus_ = kErrorSuccess;
      loaded_ = true;
    }
    return loadStatus_;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) return kErrorRegistryIoFailed;
  const Stamp now{true,
                  static_cast<uint64_t>(st.st_dev),
                  static_cast<uint64_t>(st.st_ino),
                  static_cast<uint64_t>(st.st_size),
                  timespecNs(st.st_mtim),
                  timespecNs(st.st_ctim),
                  readHead(fd)};
  // The remembered status is returned as well, so a damaged file that has not changed fails again
  // without a new parse.
  if (loaded_ && now == stamp_) return loadStatus_;
  std::string text;
  // Fails before the stamp is touched, so the next call tries to read again.
  if (File::readToEnd(fd, text) != 0) return kErrorRegistryIoFailed;
  std::string error;
  auto tree = parseText(text, error);
  loaded_ = true;
  stamp_ = now;
  if (!tree) {
    // Never guess at a damaged hive, and never write over it.
    root_ = std::make_unique<Node>();
    // modify stops at this status before it runs a change, which keeps the damaged file from being
    // overwritten.
    loadStatus_ = kErrorBadDb;
  } else {
    root_ = std::move(tree);
    loadStatus_ = kErrorSuccess;
  }
  return loadStatus_;
}

// Works on the tree load has prepared, so load must have succeeded first. Null means that a name
// is missing or the path is ill-formed. The node is valid only until the tree is replaced by a
// later load.
RegistryHive::Node* RegistryHive::find(const RegKey& key) const {
  const auto names = splitPath(key.path);
  if (!names) return nullptr;
  Node* node = root_.get();
  for (const std::string_view name : *names) {
    node = node->child(name);
    if (node == nullptr) return nullptr;
  }
  return node;
}

// Runs change(root, changed) on the current tree under the lock and writes
// the result when it succeeded and changed something.
template <typename Change>
int32_t RegistryHive::modify(Change&& change) {
  const Lock lock(file_);
  if (!lock.held()) return kErrorRegistryIoFailed;
  // Another process may have saved since the last read. Nodes found before this point are stale,
  // so each change looks up its key inside the callback.
  loaded_ = false;  // under the lock, always build on the file itself
  if (const int32_t status = load(); status != kErrorSuccess) return status;
  bool changed = false;
  const int32_t status = change(*root_, changed);
  if (status != kErrorSuccess || !changed) {
    // A batch can fail after earlier edits have altered the tree; the next load then reads the
    // file again and those edits are gone.
    if (changed) loaded_ = false;  // drop a partial change
    return status;
  }
  const int32_t saved = save(*root_);
  // The tree in memory already has the change but the file may not, so the cache must not answer
  // for it.
  if (saved != kErrorSuccess) loaded_ = false;
  return saved;
}

// Called by modify while the lock is held, which keeps two writers from using the same temporary
// file. The text is completed there first and then renamed over the hive, so readers see either
// the old file or the new one.
int32_t RegistryHive::save(const Node& root) {
  std::random_device random;
  const uint64_t mark = (static_cast<uint64_t>(random()) << 32) ^ random();
  std::string text = "; Varnel registry hive ";
  // Sixteen digits, high ones first. With the 23 characters before them they end at 39, within the
  // kHeadLength of 64 bytes that readHead takes.
  for (int shift = 60; shift >= 0; shift -= 4) text += kHexDigits[(mark >> shift) & 0xF];
  text += '\n';
  root.write(text, "");
  // Beside the hive, since rename cannot cross file systems.
  const std::string tmp = file_.string() + ".tmp";
  File file = File::open(tmp, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (!file.valid()) return kErrorRegistryIoFailed;
  // The mode given to open applies only to a new file; one left from an earlier run would keep its
  // old mode.
  bool ok = ::fchmod(file.fd(), 0600) == 0;
  ok = ok && file.append(text) == 0;
  // The bytes must reach the disk before the rename, or a crash could leave the hive's name on an
  // incomplete file.
  ok = ok && file.sync() == 0;
  // close stands on the left so that it runs even after an earlier step failed.
  ok = (file.close() == 0) && ok;
  ok = ok && ::rename(tmp.c_str(), file_.c_str()) == 0;
  if (!ok) {
    ::unlink(tmp.c_str());
    return kErrorRegistryIoFailed;
  }
  // Make the rename itself durable.
  std::filesystem::path dir = file_.parent_path();
  // A bare file name has no parent path; its folder is the current one.
  if (dir.empty()) dir = ".";
  syncFolder(dir.string());
  // Remember the identity of what was just written, so it is not read back.
  struct stat st {};
  if (::stat(file_.c_str(), &st) == 0) {
    // Must match field by field what load computes. substr stops at the end of a short text just
    // as readHead does.
    stamp_ = Stamp{true,
                   static_cast<uint64_t>(st.st_dev),
                   static_cast<uint64_t>(st.st_ino),
                   static_cast<uint64_t>(st.st_size),
                   timespecNs(st.st_mtim),
                   timespecNs(st.st_ctim),
                   text.substr(0, kHeadLength)};
  } else {
    // The save itself succeeded; without a stamp the next load simply reads the file.
    loaded_ = false;
  }
  return kErrorSuccess;
}

// The result is set only on success, so a failed call leaves the caller's handle as it was. An
// empty subKey yields the parent's own path.
int32_t RegistryHive::openKey(const RegKey& parent, std::string_view subKey, RegKey& result) const {
  if (const int32_t status = load(); status != kErrorSuccess) return status;
  const auto names = namesBelow(parent, subKey);
  if (!names) return kErrorBadPathname;
  Node* node = find(parent);
  if (node == nullptr) return parent.path.empty() ? kErrorFileNotFound : kErrorKeyDeleted;
  std::string path = parent.path;
  for (const std::string_view name : *names) {
    node = node->child(name);
    if (node == nullptr) return kErrorFileNotFound;
    // The path keeps the caller's spelling, which later lookups match without regard to case.
    path = joinPath(path, name);
  }
  result.path = std::move(path);
  return kErrorSuccess;
}

int32_t RegistryHive::createKey(const RegKey& parent, std::string_view subKey, RegKey& result) {
  // An ill-formed or too deep path is refused before the lock is taken.
  const auto names = namesBelow(parent, subKey);
  if (!names) return kErrorBadPathname;
  std::string path = parent.path;
  const int32_t status = modify([&](Node&, bool& changed) {
    Node* node = find(parent);
    if (node == nullptr) return kErrorKeyDeleted;
    for (const std::string_view name : *names) {
      // When every name exists already, changed stays false and modify does not write the file.
      if (Node* existing = node->child(name)) {
        node = existing;
      } else {
        node = &node->childOrNew(name);
        changed = true;
      }
      path = joinPath(path, name);
    }
    return kErrorSuccess;
  });
  // Handed out only after the save, so the caller never holds a key the file lacks.
  if (status == kErrorSuccess) result.path = std::move(path);
  return status;
}

// An empty subKey deletes the parent key itself.
int32_t RegistryHive::deleteKeyTree(const RegKey& parent, std::string_view subKey) {
  const auto names = splitPath(subKey);
  if (!names) return kErrorBadPathname;
  return modify([&](Node&, bool& changed) {
    Node* node = find(parent);
    if (node == nullptr) return parent.path.empty() ? kErrorFileNotFound : kErrorKeyDeleted;
    std::vector<std::string_view> path;
    if (const auto parentNames = splitPath(parent.path)) path = *parentNames;
    // The names are joined to one path from the root because erasing needs the key above the last
    // name. For parent A\B and subKey C the loop walks A and B, then C is erased from B.
    path.insert(path.end(), names->begin(), names->end());
    // Both paths are empty: the root cannot be deleted.
    if (path.empty()) return kErrorAccessDenied;
    Node* above = root_.get();
    for (std::size_t i = 0; i + 1 < path.size(); ++i) {
      above = above->child(path[i]);
      if (above == nullptr) return kErrorFileNotFound;
    }
    const auto it = above->subkeys.find(path.back());
    if (it == above->subkeys.end()) return kErrorFileNotFound;
    above->subkeys.erase(it);
    changed = true;
    return kErrorSuccess;
  });
}

// The data includes the final zero, so "abc" is stored as 4 bytes.
RegEdit RegEdit::setString(std::string key, std::string name, std::string_view text) {
  RegEdit e;
  e.kind = Kind::SetValue;
  e.key = std::move(key);
  e.name = std::move(name);
  e.type = kRegSz;
  e.data.assign(text);
  e.data += '\0';
  return e;
}

RegEdit RegEdit::deleteKeyTree(std::string key) {
  RegEdit e;
  e.kind = Kind::DeleteKeyTree;
  e.key = std::move(key);
  return e;
}

// The name field carries the destination path here, not a value name; applyEdits splits it as a
// path.
RegEdit RegEdit::moveKeyTree(std::string from, std::string to) {
  RegEdit e;
  e.kind = Kind::MoveKeyTree;
  e.key = std::move(from);
  e.name = std::move(to);
  return e;
}

// Applies the edits in order, each seeing the result of those before it, and saves once at the
// end. Any failure drops the whole batch, as modify then writes nothing and discards the tree.
int32_t RegistryHive::applyEdits(const std::vector<RegEdit>& edits) {
  // Every path is checked before the tree is touched.
  for (const RegEdit& e : edits) {
    const auto names = splitPath(e.key);
    if (!names) return kErrorBadPathname;
    // The root can hold values but cannot be deleted or moved.
    if (e.kind != RegEdit::Kind::SetValue && names->empty()) return kErrorAccessDenied;
    if (e.kind == RegEdit::Kind::MoveKeyTree) {
      const auto to = splitPath(e.name);
      if (!to) return kErrorBadPathname;
      if (to->empty()) return kErrorAccessDenied;
    }
  }
  // The parent of a path's last name, made when make is set; null when missing.
  const auto parentOf = [](Node& root, const std::vector<std::string_view>& names, bool make) -> Node* {
    Node* node = &root;
    for (std::size_t i = 0; i + 1 < names.size() && node != nullptr; ++i)
      node = make ? &node->childOrNew(names[i]) : node->child(names[i]);
    return node;
  };
  return modify([&](Node& root, bool& changed) {
    for (const RegEdit& e : edits) {
      // Dereferenced without a test because the first loop has already refused ill-formed paths.
      const auto names = *splitPath(e.key);
      switch (e.kind) {
        case RegEdit::Kind::SetValue: {
          Node* node = &root;
          // Missing keys on the way are created, unlike RegistryHive::setValue, which needs an
          // existing key.
          for (const std::string_view name : names) node = &node->childOrNew(name);
          node->setValue(e.name, e.type, e.data);
          changed = true;
          break;
        }
        case RegEdit::Kind::DeleteKeyTree: {
          Node* above = parentOf(root, names, false);
          // Deleting or moving a key that does not exist is no error; the batch goes on with the
          // next edit.
          if (above == nullptr) break;
          const auto it = above->subkeys.find(names.back());
          if (it == above->subkeys.end()) break;
          above->subkeys.erase(it);
          changed = true;
          break;
        }
        case RegEdit::Kind::MoveKeyTree: {
          const auto to = *splitPath(e.name);
          Node* above = parentOf(root, names, false);
          if (above == nullptr) break;
          const auto it = above->subkeys.find(names.back());
          if (it == above->subkeys.end()) break;
          // A move to the same path in other letter case is a plain respelling and skips the two
          // checks for a conflict.
          const bool sameKey = to.size() == names.size() && std::equal(to.begin(), to.end(), names.begin(), sameName);
          if (!sameKey) {
            // A key cannot move below itself: for A to A\B the destination would lie in the
            // subtree being taken out.
            if (to.size() > names.size() && std::equal(names.begin(), names.end(), to.begin(), sameName))
              return kErrorInvalidParameter;
            const Node* target = &root;
            for (const std::string_view name : to) {
              target = target->child(name);
              if (target == nullptr) break;
            }
            // An existing destination is neither merged nor replaced.
            if (target != nullptr) return kErrorAlreadyExists;
          }
          // The subtree keeps its own levels below the new place: a destination of 2 names and a
          // height of 3 reach depth 5.
          if (to.size() + it->second->height() > kMaxKeyDepth) return kErrorBadPathname;
          auto node = std::move(it->second);
          // The old entry goes before the new one is added; when only the case differs, emplace
          // would otherwise find an equal name and keep the old spelling.
          above->subkeys.erase(it);
          // Looked up after the erase, creating any missing keys above the destination.
          Node* newAbove = parentOf(root, to, true);
          newAbove->subkeys.emplace(std::string(to.back()), std::move(node));
          changed = true;
          break;
        }
      }
    }
    return kErrorSuccess;
  });
}

// Each successful change is already on disk when modify returns, so only the key's existence is
// left to check.
int32_t RegistryHive::flush(const RegKey& key) const {
  if (const int32_t status = load(); status != kErrorSuccess) return status;
  return find(key) != nullptr ? kErrorSuccess : kErrorKeyDeleted;
}

int32_t RegistryHive::queryValueInfo(const RegKey& key, std::string_view name, uint32_t& type, uint32_t& size) const {
  std::string unread;
  // With capacity 0 any value that has data answers kErrorMoreData after setting type and size,
  // which is all that is wanted here; an empty value succeeds directly.
  const int32_t status = queryValue(key, name, 0, type, unread, size);
  return status == kErrorMoreData ? kErrorSuccess : status;
}

int32_t RegistryHive::queryValue(const RegKey& key, std::string_view name, uint32_t capacity, uint32_t& type,
                                 std::string& data, uint32_t& size) const {
  if (const int32_t status = load(); status != kErrorSuccess) return status;
  Node* node = find(key);
  if (node == nullptr) return kErrorKeyDeleted;
  const RegValue* value = node->findValue(name);
  if (value == nullptr) return kErrorFileNotFound;
  type = value->type;
  size = static_cast<uint32_t>(std::min<std::size_t>(value->data.size(), UINT32_MAX));
  // Type and size are already set, so the caller can retry with enough room; data is left
  // untouched.
  if (value->data.size() > capacity) return kErrorMoreData;
  data = value->data;
  return kErrorSuccess;
}

int32_t RegistryHive::setValue(const RegKey& key, std::string_view name, uint32_t type, std::string_view data) {
  return modify([&](Node&, bool& changed) {
    Node* node = find(key);
    if (node == nullptr) return kErrorKeyDeleted;
    node->setValue(name, type, data);
    // Set even when the data is the same as before, so each call writes the file.
    changed = true;
    return kErrorSuccess;
  });
}

int32_t RegistryHive::deleteValue(const RegKey& key, std::string_view name) {
  return modify([&](Node&, bool& changed) {
    Node* node = find(key);
    if (node == nullptr) return kErrorKeyDeleted;
    // Found by iterator, since erase needs one; later values move up and keep their order.
    const auto it = std::find_if(node->values.begin(), node->values.end(),
                                 [&](const RegValue& v) { return sameName(v.name, name); });
    if (it == node->values.end()) return kErrorFileNotFound;
    node->values.erase(it);
    changed = true;
    return kErrorSuccess;
  });
}

int32_t RegistryHive::enumValue(const RegKey& key, uint32_t index, RegValue& value) const {
  if (const int32_t status = load(); status != kErrorSuccess) return status;
  Node* node = find(key);
  if (node == nullptr) return kErrorKeyDeleted;
  // Indexes follow creation order and shift after a deletion: once value 0 is deleted, the former
  // value 1 answers to 0. A caller deleting while it enumerates must allow for that.
  if (index >= node->values.size()) return kErrorNoMoreItems;
  value = node->values[index];
  return kErrorSuccess;
}

int32_t RegistryHive::enumKey(const RegKey& key, uint32_t index, std::string& name) const {
  if (const int32_t status = load(); status != kErrorSuccess) return status;
  Node* node = find(key);
  if (node == nullptr) return kErrorKeyDeleted;
  if (index >= node->subkeys.size()) return kErrorNoMoreItems;
  // Steps through the map in sorted order, so a key created or deleted between calls can shift the
  // indexes.
  name = std::next(node->subkeys.begin(), static_cast<std::ptrdiff_t>(index))->first;
  return kErrorSuccess;
}

int32_t RegistryHive::exportText(const RegKey& key, std::string& text) const {
  if (const int32_t status = load(); status != kErrorSuccess) return status;
  const Node* node = find(key);
  if (node == nullptr) return key.path.empty() ? kErrorFileNotFound : kErrorKeyDeleted;
  // This header has no random mark, so equal content exports as equal text.
  text = "; Varnel registry hive\n";
  // Name the key by its stored names, whatever case the handle used.
  std::string path;
  const Node* walk = root_.get();
  if (const auto names = splitPath(key.path)) {
    for (const std::string_view name : *names) {
      // No test for the end is needed: find has just walked the same names in the same tree.
      const auto it = walk->subkeys.find(name);
      path = joinPath(path, it->first);
      walk = it->second.get();
    }
  }
  node->write(text, path);
  return kErrorSuccess;
}

std::string RegistryHive::formatValue(const RegValue& value) {
  std::string line;
  appendValueLine(line, value);
  // Removes the line feed that appendValueLine adds.
  line.pop_back();
  return line;
}

// Works on the given text alone and does not touch the hive. Keys come out sorted, repeated keys
// joined and comments dropped, so two texts can be compared by content. On failure out is left
// unchanged.
int32_t RegistryHive::canonicalText(std::string_view text, std::string& out, std::string* error) {
  std::string message;
  const auto tree = parseText(text, message);
  if (!tree) {
    if (error != nullptr) *error = message;
    return kErrorBadDb;
  }
  out = "; Varnel registry hive\n";
  tree->write(out, "");
  return kErrorSuccess;
}

int32_t RegistryHive::importText(std::string_view text, std::string* error) {
  std::string message;
  // Parsed in full before the lock is taken, so an ill-formed text changes nothing.
  const auto tree = parseText(text, message);
  if (!tree) {
    if (error != nullptr) *error = message;
    return kErrorBadDb;
  }
  return modify([&](Node& root, bool& changed) {
    root.merge(*tree);
    changed = true;
    return kErrorSuccess;
  });
}

std::unique_ptr<RegistryHive::Node> RegistryHive::parseText(std::string_view text, std::string& error) {
  auto root = std::make_unique<Node>();
  Node* current = nullptr;
  std::size_t lineNumber = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    // Without a final line feed this passes the end of the text, which ends the loop.
    at = end + 1;
    ++lineNumber;
    // Lines ending in CR LF are accepted too.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::size_t first = line.find_first_not_of(" \t");
    if (first == std::string_view::npos || line[first] == ';') continue;
    const std::size_t last = line.find_last_not_of(" \t");
    if (line[first] == '[') {
      if (line[last] != ']') {
        error = "line " + std::to_string(lineNumber) + ": a key line ends in ]";
        return nullptr;
      }
      const auto names = splitPath(line.substr(first + 1, last - first - 1));
      // splitPath tolerates one trailing "\", but a key line must not have it.
      if (!names || (line.substr(first + 1, last - first - 1).ends_with('\\'))) {
        error = "line " + std::to_string(lineNumber) + ": ill-formed key name";
        return nullptr;
      }
      current = root.get();
      // Keys above are created as needed, and a key named twice continues the same node. "[]" has
      // no names and stays on the root.
      for (const std::string_view name : *names) current = &current->childOrNew(name);
      continue;
    }
    if (current == nullptr) {
      error = "line " + std::to_string(lineNumber) + ": a value before the first key";
      return nullptr;
    }
    // Blanks around the line are cut; those inside quotes are kept.
    auto value = parseValueLine(line.substr(first, last - first + 1));
    if (!value) {
      error = "line " + std::to_string(lineNumber) + ": ill-formed value";
      return nullptr;
    }
    // When a name occurs twice in a key, the later line wins.
    current->setValue(value->name, value->type, value->data);
  }
  return root;
}

}  // namespace varnel::platform
