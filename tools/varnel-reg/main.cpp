// varnel-reg: a small editor for the registry hive, so a headless server can
// be configured from a shell. KEY is the full path below the hive root,
// e.g. Software\Brenvik\Varnel2\Src\Cam1. The hive is the one the programs
// use (VARNEL_REGISTRY, else $VARNEL_HOME/registry.hive).

#include <cstdint>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/RegistryHive.h"

namespace {

using namespace varnel::platform;

// The two failure codes differ so that a script can tell a refused or failed operation (1) from a
// command line that was not understood (2).
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

const char* const kUsage =
    "usage: varnel-reg get KEY NAME\n"
    "       varnel-reg set KEY NAME VALUE\n"
    "       varnel-reg delete KEY [NAME]\n"
    "       varnel-reg list KEY\n"
    "       varnel-reg export [KEY]\n"
    "       varnel-reg import FILE      (- reads standard input)\n";

// A status without words of its own comes out as its number, so fail() always has something to
// print.
std::string describe(int32_t status) {
  switch (status) {
    case kErrorFileNotFound:
      return "not found";
    case kErrorAccessDenied:
      return "not allowed";
    case kErrorBadPathname:
      return "ill-formed key name (empty or invalid component)";
    case kErrorBadDb:
      return "the hive file is damaged";
    case kErrorRegistryIoFailed:
      return "the hive file cannot be read or written";
    case kErrorKeyDeleted:
      return "the key was deleted meanwhile";
    default:
      return "error " + std::to_string(status);
  }
}

// The message goes to standard error, which keeps standard output for data alone. Answering the
// exit code lets a caller report and leave in one return statement.
int fail(const std::string& what, int32_t status) {
  std::cerr << "varnel-reg: " << what << ": " << describe(status) << '\n';
  return kExitFailed;
}

int get(RegistryHive& hive, const std::string& keyName, const std::string& name) {
  RegKey key;
  if (const int32_t s = hive.openKey(RegKey::root(), keyName, key); s != kErrorSuccess) return fail(keyName, s);
  uint32_t type = 0;
  uint32_t size = 0;
  std::string data;
  if (const int32_t s = hive.queryValue(key, name, UINT32_MAX, type, data, size); s != kErrorSuccess) {
    return fail(keyName + " " + name, s);
  }
  if (type == kRegSz) {
    // The stored string normally ends in the NUL that set() appends, and the output stops before
    // the first one. Data without a NUL prints whole, because find then answers npos.
    std::cout << data.substr(0, data.find('\0')) << '\n';
  } else {
    // Other types print in the hive's own form, after the "=".
    const std::string line = RegistryHive::formatValue(RegValue{"", type, data});
    // The value is formatted under an empty name, which puts exactly two characters, ending in
    // "=", before the value. Dropping them leaves, for example, dword:0000002a. A change to how
    // the hive writes an empty name must be matched here.
    std::cout << line.substr(2) << '\n';
  }
  return kExitOk;
}

// Creates the key when it is missing, where get() and list() report an error. The value is stored
// as a string type whatever it looks like, so 42 is kept as text.
int set(RegistryHive& hive, const std::string& keyName, const std::string& name, const std::string& value) {
  RegKey key;
  if (const int32_t s = hive.createKey(RegKey::root(), keyName, key); s != kErrorSuccess) return fail(keyName, s);
  std::string data = value;
  // The terminating NUL is part of the stored data: "42" is stored as three bytes.
  data += '\0';
  if (const int32_t s = hive.setValue(key, name, kRegSz, data); s != kErrorSuccess)
    return fail(keyName + " " + name, s);
  return kExitOk;
}

// A null name and an empty name mean different things. Null removes the key with its subkeys,
// while an empty string removes only the value that has the empty name.
int remove(RegistryHive& hive, const std::string& keyName, const std::string* name) {
  if (name == nullptr) {
    if (const int32_t s = hive.deleteKeyTree(RegKey::root(), keyName); s != kErrorSuccess) return fail(keyName, s);
    return kExitOk;
  }
  RegKey key;
  if (const int32_t s = hive.openKey(RegKey::root(), keyName, key); s != kErrorSuccess) return fail(keyName, s);
  if (const int32_t s = hive.deleteValue(key, *name); s != kErrorSuccess) return fail(keyName + " " + *name, s);
  return kExitOk;
}

// Subkeys first, each followed by "\", then the values in the hive's form.
int list(RegistryHive& hive, const std::string& keyName) {
  RegKey key;
  if (const int32_t s = hive.openKey(RegKey::root(), keyName, key); s != kErrorSuccess) return fail(keyName, s);
  std::string name;
  for (uint32_t i = 0; hive.enumKey(key, i, name) == kErrorSuccess; ++i) std::cout << name << "\\\n";
  RegValue value;
  for (uint32_t i = 0; hive.enumValue(key, i, value) == kErrorSuccess; ++i) {
    std::cout << RegistryHive::formatValue(value) << '\n';
  }
  // A key with no subkeys and no values prints nothing and still counts as success.
  return kExitOk;
}

// An empty keyName opens the root, so the whole hive is exported. The text is complete before any
// of it is printed, so a failed export leaves standard output empty.
int exportKey(RegistryHive& hive, const std::string& keyName) {
  RegKey key;
  if (const int32_t s = hive.openKey(RegKey::root(), keyName, key); s != kErrorSuccess) return fail(keyName, s);
  std::string text;
  if (const int32_t s = hive.exportText(key, text); s != kErrorSuccess) return fail(keyName, s);
  std::cout << text;
  return kExitOk;
}

// Reads the whole input first and hands it to the hive in one call, so an unreadable file never
// reaches the hive.
int import(RegistryHive& hive, const std::string& file) {
  std::string text;
  if (file == "-") {
    text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  } else {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
      std::cerr << "varnel-reg: cannot read " << file << '\n';
      return kExitFailed;
    }
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::string error;
  if (const int32_t s = hive.importText(text, &error); s != kErrorSuccess) {
    // For this status the text in error is printed, which can name the offending line. The words
    // from describe() would blame the hive file instead of the input.
    if (s == kErrorBadDb) {
      std::cerr << "varnel-reg: " << file << ": " << error << '\n';
      return kExitFailed;
    }
    return fail(file, s);
  }
  return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const std::size_t n = args.size();
  if (n == 0) {
    std::cerr << kUsage;
    return kExitUsage;
  }
  RegistryHive hive;
  const std::string& command = args[0];
  // n counts the command word too, so "get KEY NAME" needs 3. A known command with the wrong count
  // matches none of these tests and falls through to the usage text.
  if (command == "get" && n == 3) return get(hive, args[1], args[2]);
  if (command == "set" && n == 4) return set(hive, args[1], args[2], args[3]);
  if (command == "delete" && (n == 2 || n == 3)) return remove(hive, args[1], n == 3 ? &args[2] : nullptr);
  if (command == "list" && n == 2) return list(hive, args[1]);
  if (command == "export" && (n == 1 || n == 2)) return exportKey(hive, n == 2 ? args[1] : std::string());
  if (command == "import" && n == 2) return import(hive, args[1]);
  std::cerr << kUsage;
  return kExitUsage;
}
