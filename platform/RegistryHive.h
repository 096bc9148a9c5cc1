#pragma once

// The registry of the system: one hive file in the registry export text form.
//
//   ; comment
//   [Software\Brenvik\Varnel2]
//   "Name"="value"            string value (stored with its terminating zero)
//   "Count"=dword:0000002a    4-byte number
//   "Raw"=hex(3):01,ff        any other type or form, as bytes
//   @="..."                   the key's unnamed value
//
// Inside quotes \\, \" and \xHH escape bytes. Key and value names compare
// without regard to case and keep the case they were created with; subkeys
// enumerate in ascending order without regard to case, values in creation
// order. Every change is written at once and atomically (temporary file,
// fsync, rename) under an exclusive lock on "<hive>.lock", so processes
// sharing the hive lose no change, and every read sees the latest file.
// The hive is created with mode 0600: it holds passwords.
//
// Operations answer 0 or one of the error codes below. They keep the numbers
// of the Windows system errors, so a status shown as a number (the status
// text of RegUtils::GetRegString, varnel-reg's "error N") means there what
// it means on Windows.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace varnel::platform {

inline constexpr int32_t kErrorSuccess = 0;
inline constexpr int32_t kErrorFileNotFound = 2;  // no such key or value
inline constexpr int32_t kErrorAccessDenied = 5;  // e.g. deleting the root
inline constexpr int32_t kErrorInvalidParameter = 87;
inline constexpr int32_t kErrorBadPathname = 161;    // empty or ill-formed key name
inline constexpr int32_t kErrorMoreData = 234;       // the buffer is too small
inline constexpr int32_t kErrorNoMoreItems = 259;    // enumeration past the end
inline constexpr int32_t kErrorAlreadyExists = 183;  // a key moved onto another key
inline constexpr int32_t kErrorBadDb = 1009;         // the hive file is not in the text form
inline constexpr int32_t kErrorRegistryIoFailed = 1016;
inline constexpr int32_t kErrorKeyDeleted = 1018;  // the key was deleted since it was opened

inline constexpr uint32_t kRegNone = 0;
inline constexpr uint32_t kRegSz = 1;
inline constexpr uint32_t kRegBinary = 3;
inline constexpr uint32_t kRegDword = 4;

// Access masks the callers ask for; the hive grants every access.
inline constexpr uint32_t kKeyRead = 0x20019;
inline constexpr uint32_t kKeyAllAccess = 0xF003F;

// The longest key name component, and the most components a key path may
// have (deeper paths would make every walk of the tree and the text form
// without bound).
inline constexpr std::size_t kMaxKeyNameLength = 255;
inline constexpr std::size_t kMaxKeyDepth = 512;

// An opened key: its path below the hive root ("" is the root). A handle
// stays valid while the key exists; after the key was deleted, operations
// on it answer kErrorKeyDeleted.
struct RegKey {
  std::string path;
  static RegKey root() { return {}; }
};

struct RegValue {
  std::string name;
  uint32_t type = kRegNone;
  std::string data;
};

// One edit of a batch (RegistryHive::applyEdits). Keys are paths below the root.
struct RegEdit {
  enum class Kind { SetValue, DeleteKeyTree, MoveKeyTree };
  Kind kind = Kind::SetValue;
  std::string key;
  std::string name;  // SetValue: the value's name; MoveKeyTree: the key's new path
  uint32_t type = kRegNone;
  std::string data;

  // A string value as RegUtils writes it (the text and one zero byte).
  static RegEdit setString(std::string key, std::string name, std::string_view text);
  static RegEdit deleteKeyTree(std::string key);
  static RegEdit moveKeyTree(std::string from, std::string to);
};

class RegistryHive {
 public:
  // The hive of VARNEL_REGISTRY; else $VARNEL_HOME/registry.hive, where
  // VARNEL_HOME defaults to the folder of the executable.
  static std::filesystem::path defaultPath();

  explicit RegistryHive(std::filesystem::path file);
  RegistryHive();  // at defaultPath()
  ~RegistryHive();
  RegistryHive(RegistryHive&&) noexcept;
  RegistryHive& operator=(RegistryHive&&) noexcept;

  const std::filesystem::path& file() const { return file_; }

  // subKey is a path of names joined by "\" below parent; "" is parent
  // itself; one trailing "\" is allowed. An empty component, and a key
  // deeper than kMaxKeyDepth below the root, are refused.
  int32_t openKey(const RegKey& parent, std::string_view subKey, RegKey& result) const;
  // Opens the key, creating it and every missing key above it.
  int32_t createKey(const RegKey& parent, std::string_view subKey, RegKey& result);
  // The key with everything below it. The root cannot be deleted.
  int32_t deleteKeyTree(const RegKey& parent, std::string_view subKey);
  // Every change is on disk when its call returns; kept for callers that flush.
  int32_t flush(const RegKey& key) const;

  // Type and data size of a value.
  int32_t queryValueInfo(const RegKey& key, std::string_view name, uint32_t& type, uint32_t& size) const;
  // The data of a value when it fits in capacity bytes; otherwise
  // kErrorMoreData with the type and the size needed set and data untouched.
  int32_t queryValue(const RegKey& key, std::string_view name, uint32_t capacity, uint32_t& type, std::string& data,
                     uint32_t& size) const;
  int32_t setValue(const RegKey& key, std::string_view name, uint32_t type, std::string_view data);
  int32_t deleteValue(const RegKey& key, std::string_view name);

  // Value number index (from 0, creation order) and subkey number index
  // (from 0, ascending without regard to case); kErrorNoMoreItems past the end.
  int32_t enumValue(const RegKey& key, uint32_t index, RegValue& value) const;
  int32_t enumKey(const RegKey& key, uint32_t index, std::string& name) const;

  // Applies the edits in order as one change: the file holds all of them or
  // none. SetValue creates its key. DeleteKeyTree and MoveKeyTree of a key
  // that does not exist change nothing; a move keeps every value and subkey,
  // may change only the case of the name, and fails with
  // kErrorAlreadyExists onto another existing key and kErrorInvalidParameter
  // below itself. The root can be neither deleted nor moved.
  int32_t applyEdits(const std::vector<RegEdit>& edits);

  // The text form of the key and everything below it.
  int32_t exportText(const RegKey& key, std::string& text) const;
  // One value in the text form ("Name"="text", "Name"=dword:..., ...),
  // without the line end.
  static std::string formatValue(const RegValue& value);

  // A text form as the hive writes it back (fixed first line, keys in
  // order, values in the hive's escapes); kErrorBadDb when it is not in the
  // form. Checks a file before import without touching any hive.
  static int32_t canonicalText(std::string_view text, std::string& out, std::string* error = nullptr);

  // Adds the keys and values of a text form (values of the same name are
  // replaced) in one change. On kErrorBadDb, error names the faulty line.
  int32_t importText(std::string_view text, std::string* error = nullptr);

 private:
  struct Node;
  class Lock;
  // The text form as a tree; nullptr with the faulty line named in error.
  static std::unique_ptr<Node> parseText(std::string_view text, std::string& error);
  int32_t load() const;
  template <typename Change>
  int32_t modify(Change&& change);
  int32_t save(const Node& root);
  Node* find(const RegKey& key) const;

  std::filesystem::path file_;
  mutable std::unique_ptr<Node> root_;
  struct Stamp {
    bool exists = false;
    uint64_t device = 0, inode = 0, size = 0;
    int64_t mtimeNs = 0, ctimeNs = 0;
    std::string head;
    friend bool operator==(const Stamp&, const Stamp&) = default;
  };
  mutable Stamp stamp_;
  mutable bool loaded_ = false;
  mutable int32_t loadStatus_ = kErrorSuccess;
};

}  // namespace varnel::platform
