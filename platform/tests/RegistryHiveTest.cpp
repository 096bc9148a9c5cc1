/*
 * Drives RegistryHive through a real file in a scratch folder and compares result codes, the text
 * written and what other hive objects then read from it. A RegKey carries a path, so a key
 * obtained from one hive object also works with another on the same file. Changes reach the file
 * at once, which lets the tests inspect it after any call. Later tests fork writers to show that
 * parallel changes are kept and that a killed writer leaves a readable hive.
 */
#include "platform/RegistryHive.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/tests/ScratchDir.h"

namespace varnel::platform {
namespace {

namespace fs = std::filesystem;

using testing::ScratchDir;

// Value data are raw bytes and the hive adds no terminator of its own, so a string has to bring
// it: "hello" is stored as 6 bytes.
std::string sz(std::string_view text) { return std::string(text) + '\0'; }

// "prefix" followed by the number (built by appending; GCC 12 warns
// wrongly about literal + string concatenation).
std::string numbered(std::string_view prefix, int n) {
  std::string s(prefix);
  s += std::to_string(n);
  return s;
}

class RegistryHiveTest : public ::testing::Test {
 protected:
  // Uses EXPECT because the ASSERT macros of gtest need a function returning void. After a failure
  // the test goes on with whatever key holds.
  RegKey create(RegistryHive& hive, std::string_view path) {
    RegKey key;
    EXPECT_EQ(hive.createKey(RegKey::root(), path, key), kErrorSuccess) << path;
    return key;
  }

  // Turns each error into "<missing>", be it an absent value, a deleted key or data above 1 MiB.
  // Tests that care which error it was call the hive directly.
  std::string get(const RegistryHive& hive, const RegKey& key, std::string_view name) {
    uint32_t type = 0;
    uint32_t size = 0;
    std::string data;
    if (hive.queryValue(key, name, 1u << 20, type, data, size) != kErrorSuccess) return "<missing>";
    return data;
  }

  ScratchDir scratch_{"varnel-hive-"};
  // The three members build on one another in this order: the folder, a reference to its path, and
  // the hive file in it, which does not exist yet.
  const fs::path& dir_ = scratch_.path();
  const fs::path file_ = dir_ / "registry.hive";
};

TEST_F(RegistryHiveTest, MissingHiveIsEmptyAndFirstChangeCreatesItPrivate) {
  RegistryHive hive(file_);
  RegKey key;
  EXPECT_EQ(hive.openKey(RegKey::root(), "Software", key), kErrorFileNotFound);
  std::string name;
  // The root exists even without a file, so listing it gives an end of items and not a missing
  // key. Reading alone creates nothing on disk.
  EXPECT_EQ(hive.enumKey(RegKey::root(), 0, name), kErrorNoMoreItems);
  EXPECT_FALSE(fs::exists(file_));

  const RegKey src = create(hive, "Software\\Brenvik\\Varnel2\\Src\\Cam1");
  EXPECT_EQ(src.path, "Software\\Brenvik\\Varnel2\\Src\\Cam1");
  ASSERT_TRUE(fs::exists(file_));
  struct stat st {};
  ASSERT_EQ(::stat(file_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Writers lock a separate file beside the hive. It is created by the first change too and is
  // just as private.
  ASSERT_EQ(::stat((file_.string() + ".lock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // One trailing backslash is accepted, and an empty path opens the key it starts from.
  EXPECT_EQ(hive.openKey(RegKey::root(), "Software\\Brenvik\\Varnel2\\", key), kErrorSuccess);
  EXPECT_EQ(hive.openKey(RegKey::root(), "", key), kErrorSuccess);
  EXPECT_EQ(key.path, "");
}

TEST_F(RegistryHiveTest, TextFormOfASmallHive) {
  RegistryHive hive(file_);
  const RegKey cam = create(hive, "Software\\Cam1");
  ASSERT_EQ(hive.setValue(cam, "URL", kRegSz, sz("http://10.0.0.5/a\\b \"q\"")), kErrorSuccess);
  ASSERT_EQ(hive.setValue(cam, "", kRegSz, sz("default")), kErrorSuccess);
  // The length is given because the bytes contain zeros. They are little-endian: 2A 00 00 01 is
  // the number 0x0100002a, which the text form shows as dword:0100002a.
  ASSERT_EQ(hive.setValue(cam, "N", kRegDword, std::string("\x2A\x00\x00\x01", 4)), kErrorSuccess);
  ASSERT_EQ(hive.setValue(cam, "B", kRegBinary, std::string("\x01\xFF", 2)), kErrorSuccess);
  ASSERT_EQ(hive.setValue(cam, "Line", kRegSz, sz("a\nb")), kErrorSuccess);
  ASSERT_EQ(hive.setValue(RegKey::root(), "FallbackPassword", kRegSz, sz("")), kErrorSuccess);
  create(hive, "Software\\Empty");
  const std::string text = ScratchDir::read(file_);
  // The first line carries a mark of its own on every save.
  const std::size_t firstLineEnd = text.find('\n');
  ASSERT_NE(firstLineEnd, std::string::npos);
  // The fixed part has 23 characters and the mark 16, so the line ends at index 39. The mark
  // differs from save to save and is left out of the comparison.
  EXPECT_EQ(firstLineEnd, std::string_view("; Varnel registry hive ").size() + 16);
  EXPECT_TRUE(text.starts_with("; Varnel registry hive "));
  // The root comes first as [] because it holds a value. Keys are sorted, but values stay in the
  // order they were set. The unnamed value is written as @, a string loses its final zero, and a
  // newline becomes \x0a so that each value keeps to one line. A key without values still gets its
  // line.
  EXPECT_EQ(text.substr(firstLineEnd + 1),
            "\n[]\n"
            "\"FallbackPassword\"=\"\"\n"
            "\n[Software]\n"
            "\n[Software\\Cam1]\n"
            "\"URL\"=\"http://10.0.0.5/a\\\\b \\\"q\\\"\"\n"
            "@=\"default\"\n"
            "\"N\"=dword:0100002a\n"
            "\"B\"=hex:01,ff\n"
            "\"Line\"=\"a\\x0ab\"\n"
            "\n[Software\\Empty]\n");
}

TEST_F(RegistryHiveTest, NamesIgnoreCaseButKeepIt) {
  RegistryHive hive(file_);
  const RegKey key = create(hive, "Software\\Brenvik");
  RegKey again;
  // The first two parts find the existing keys despite the other case, so only Sub is new and the
  // root still lists a single key.
  ASSERT_EQ(hive.createKey(RegKey::root(), "SOFTWARE\\brenVIK\\Sub", again), kErrorSuccess);
  std::string name;
  ASSERT_EQ(hive.enumKey(RegKey::root(), 0, name), kErrorSuccess);
  EXPECT_EQ(name, "Software");
  ASSERT_EQ(hive.enumKey(RegKey::root(), 1, name), kErrorNoMoreItems);
  ASSERT_EQ(hive.enumKey(key, 0, name), kErrorSuccess);
  EXPECT_EQ(name, "Sub");

  ASSERT_EQ(hive.setValue(key, "MyValue", kRegSz, sz("1")), kErrorSuccess);
  // Replaces the data but not the name: the value keeps the case in which it was first set.
  ASSERT_EQ(hive.setValue(key, "MYVALUE", kRegSz, sz("2")), kErrorSuccess);
  EXPECT_EQ(get(hive, key, "myvalue"), sz("2"));
  RegValue value;
  ASSERT_EQ(hive.enumValue(key, 0, value), kErrorSuccess);
  EXPECT_EQ(value.name, "MyValue");
  EXPECT_EQ(hive.enumValue(key, 1, value), kErrorNoMoreItems);
  // Letters above 127 fold by the code page: A with ogonek, upper and lower.
  ASSERT_EQ(hive.setValue(key, "\xC0", kRegSz, sz("x")), kErrorSuccess);
  EXPECT_EQ(get(hive, key, "\xE0"), sz("x"));
  // The neighbouring byte is a different letter and must not fold to the same name.
  EXPECT_EQ(get(hive, key, "\xC1"), "<missing>");
}

TEST_F(RegistryHiveTest, EnumerationOrder) {
  RegistryHive hive(file_);
  const RegKey key = create(hive, "K");
  // Subkeys are listed sorted without regard to case, whatever the order of creation. Plain byte
  // order would give A, B2, a1, b, c instead.
  for (const char* sub : {"b", "A", "c", "B2", "a1"}) create(hive, std::string("K\\") + sub);
  std::vector<std::string> keys;
  std::string name;
  for (uint32_t i = 0; hive.enumKey(key, i, name) == kErrorSuccess; ++i) keys.push_back(name);
  EXPECT_EQ(keys, (std::vector<std::string>{"A", "a1", "b", "B2", "c"}));

  // Values, unlike keys, are listed in the order they were first set.
  for (const char* v : {"zeta", "Alpha", "mid", "beta"}) ASSERT_EQ(hive.setValue(key, v, kRegSz, sz(v)), kErrorSuccess);
  ASSERT_EQ(hive.setValue(key, "alpha", kRegSz, sz("changed")), kErrorSuccess);  // keeps its place
  std::vector<std::string> values;
  RegValue value;
  for (uint32_t i = 0; hive.enumValue(key, i, value) == kErrorSuccess; ++i) values.push_back(value.name);
  EXPECT_EQ(values, (std::vector<std::string>{"zeta", "Alpha", "mid", "beta"}));
  // The order survives a fresh read of the file.
  RegistryHive fresh(file_);
  values.clear();
  for (uint32_t i = 0; fresh.enumValue(key, i, value) == kErrorSuccess; ++i) values.push_back(value.name);
  EXPECT_EQ(values, (std::vector<std::string>{"zeta", "Alpha", "mid", "beta"}));
}

TEST_F(RegistryHiveTest, IllFormedKeyNamesAreRefused) {
  RegistryHive hive(file_);
  RegKey key;
  const std::string tooLong(256, 'k');
  const std::string longest(255, 'k');
  // A name may not be empty, hold a control character or exceed 255 characters. A doubled or
  // leading backslash makes an empty name. The length 3 is needed to get the zero byte into the
  // string.
  for (const std::string& bad : {std::string("a\\\\b"), std::string("\\a"), std::string("a\\\\"), std::string("\\"),
                                 std::string("a\nb"), std::string("a\0b", 3), std::string("tab\there"), tooLong}) {
    SCOPED_TRACE(bad);
    // All three calls check the path before they look anything up, so even opening or deleting
    // reports a bad path and not a missing key.
    EXPECT_EQ(hive.createKey(RegKey::root(), bad, key), kErrorBadPathname);
    EXPECT_EQ(hive.openKey(RegKey::root(), bad, key), kErrorBadPathname);
    EXPECT_EQ(hive.deleteKeyTree(RegKey::root(), bad), kErrorBadPathname);
  }
  // The refused calls have not even created the file.
  EXPECT_FALSE(fs::exists(file_));
  EXPECT_EQ(hive.createKey(RegKey::root(), longest, key), kErrorSuccess);
  // Names are not paths: dots and slashes are ordinary characters.
  EXPECT_EQ(hive.createKey(RegKey::root(), "..\\a/b\\.", key), kErrorSuccess);
  std::string name;
  // The dot sorts before the letter k, so ".." comes ahead of the long name made above.
  EXPECT_EQ(hive.enumKey(RegKey::root(), 0, name), kErrorSuccess);
  EXPECT_EQ(name, "..");
}

// Key paths that deep would make the tree and its text form without bound.
TEST_F(RegistryHiveTest, KeysDeeperThanTheLimitAreRefused) {
  // Gives a path of depth names, at least one: path(3) is k\k\k.
  auto path = [](std::size_t depth) {
    std::string p = "k";
    for (std::size_t i = 1; i < depth; ++i) p += "\\k";
    return p;
  };
  auto keyLine = [&](std::size_t depth) {
    std::string line = "[";
    line += path(depth);
    line += "]\n";
    return line;
  };
  RegistryHive hive(file_);
  RegKey deepest;
  // One call creates the whole chain of missing keys, down to the deepest level allowed.
  ASSERT_EQ(hive.createKey(RegKey::root(), path(kMaxKeyDepth), deepest), kErrorSuccess);
  RegKey key;
  EXPECT_EQ(hive.createKey(RegKey::root(), path(kMaxKeyDepth + 1), key), kErrorBadPathname);
  // The depth is checked before the lookup; otherwise this would be a missing key.
  EXPECT_EQ(hive.openKey(RegKey::root(), path(kMaxKeyDepth + 1), key), kErrorBadPathname);
  // Below a handle the depth counts from the root.
  EXPECT_EQ(hive.createKey(deepest, "one", key), kErrorBadPathname);
  // An empty path adds no level, so a handle at the limit can still be opened again.
  EXPECT_EQ(hive.openKey(deepest, "", key), kErrorSuccess);
  RegKey middle;
  ASSERT_EQ(hive.openKey(RegKey::root(), path(300), middle), kErrorSuccess);
  // 300 levels plus the rest make exactly the limit. The create below asks for one level more, 300
  // + (limit - 299), and is refused.
  EXPECT_EQ(hive.openKey(middle, path(kMaxKeyDepth - 300), key), kErrorSuccess);
  EXPECT_EQ(key.path, deepest.path);
  EXPECT_EQ(hive.createKey(middle, path(kMaxKeyDepth - 299), key), kErrorBadPathname);
  ASSERT_EQ(hive.setValue(deepest, "v", kRegSz, sz("1")), kErrorSuccess);
  // A new hive object has to load the file, which shows that a tree of full depth can be read back
  // and not only written.
  EXPECT_EQ(get(RegistryHive(file_), deepest, "v"), sz("1"));

  // In a text form too, also far deeper than the limit.
  std::string out;
  EXPECT_EQ(RegistryHive::canonicalText(keyLine(kMaxKeyDepth), out), kErrorSuccess);
  for (const std::size_t depth : {kMaxKeyDepth + 1, std::size_t{200000}}) {
    std::string error;
    EXPECT_EQ(RegistryHive::canonicalText(keyLine(depth), out, &error), kErrorBadDb) << depth;
    EXPECT_EQ(error, "line 1: ill-formed key name");
  }
}

TEST_F(RegistryHiveTest, ValueQueries) {
  RegistryHive hive(file_);
  const RegKey key = create(hive, "K");
  ASSERT_EQ(hive.setValue(key, "S", kRegSz, sz("hello")), kErrorSuccess);
  uint32_t type = 0;
  uint32_t size = 0;
  // The size includes the terminator, so "hello" counts 6.
  ASSERT_EQ(hive.queryValueInfo(key, "s", type, size), kErrorSuccess);
  EXPECT_EQ(type, kRegSz);
  EXPECT_EQ(size, 6u);
  std::string data = "untouched";
  // With room for 5 bytes the call fails but still reports the 6 needed, and it leaves data alone.
  // A caller can therefore ask again with the size it was given.
  EXPECT_EQ(hive.queryValue(key, "S", 5, type, data, size), kErrorMoreData);
  EXPECT_EQ(size, 6u);
  EXPECT_EQ(data, "untouched");
  EXPECT_EQ(hive.queryValue(key, "S", 6, type, data, size), kErrorSuccess);
  EXPECT_EQ(data, sz("hello"));
  EXPECT_EQ(hive.queryValueInfo(key, "missing", type, size), kErrorFileNotFound);

  ASSERT_EQ(hive.deleteValue(key, "s"), kErrorSuccess);
  EXPECT_EQ(hive.queryValueInfo(key, "S", type, size), kErrorFileNotFound);
  EXPECT_EQ(hive.deleteValue(key, "S"), kErrorFileNotFound);

  // A handle of a key deleted meanwhile.
  ASSERT_EQ(hive.deleteKeyTree(RegKey::root(), "K"), kErrorSuccess);
  // The handle outlives its key. Calls through it report a deleted key, which callers can tell
  // from a missing value in a key that still exists.
  EXPECT_EQ(hive.queryValueInfo(key, "S", type, size), kErrorKeyDeleted);
  EXPECT_EQ(hive.setValue(key, "S", kRegSz, sz("x")), kErrorKeyDeleted);
  EXPECT_EQ(hive.flush(key), kErrorKeyDeleted);
  EXPECT_EQ(hive.flush(RegKey::root()), kErrorSuccess);
  RegValue v;
  EXPECT_EQ(hive.enumValue(key, 0, v), kErrorKeyDeleted);
}

TEST_F(RegistryHiveTest, EveryByteAndTypeSurvivesTheFile) {
  std::string allBytes;
  // Covers the bytes that could break the text form: zero, newline, quote and backslash, and those
  // above 127. They serve as a name and as data.
  for (int b = 0; b < 256; ++b) allBytes += static_cast<char>(b);
  // Many rows are near twins that the text form must keep apart: the unnamed value and one named
  // "@", a string of no bytes and one of just a terminator, a dword with 4 bytes and one with a
  // single byte. The names must differ by more than case, or one row would overwrite another and
  // shift the positions checked below.
  const std::vector<RegValue> values = {
      {allBytes, kRegSz, sz(allBytes)},
      {"", kRegSz, sz("unnamed")},
      {"@", kRegSz, sz("at")},
      {"empty string", kRegSz, sz("")},
      {"zero bytes", kRegSz, ""},
      {"no terminator", kRegSz, "abc"},
      {"inner zero", kRegSz, std::string("ab\0cd\0", 6)},
      {"number", kRegDword, std::string("\x01\x02\x03\x04", 4)},
      {"short dword", kRegDword, "\x01"},
      {"multi", 7, std::string("a\0b\0\0", 5)},
      {"big type", 0x12345678, "x"},
      {"binary", kRegBinary, allBytes},
      {"no data", kRegBinary, ""},
      {"\\\"[]=;", kRegSz, sz("\\\"")},
  };
  {
    // This object is gone before the next one opens the file, so what is compared below has come
    // from the disk.
    RegistryHive hive(file_);
    // The brackets in the name must not be taken for the end of the key's line.
    const RegKey key = create(hive, "Software\\]odd[ key\\\xE4\xFF");
    for (const RegValue& v : values) ASSERT_EQ(hive.setValue(key, v.name, v.type, v.data), kErrorSuccess);
  }
  RegistryHive fresh(file_);
  RegKey key;
  ASSERT_EQ(fresh.openKey(RegKey::root(), "Software\\]odd[ key\\\xE4\xFF", key), kErrorSuccess);
  for (uint32_t i = 0; i < values.size(); ++i) {
    RegValue v;
    // Values keep their order, so index i is row i of the table.
    ASSERT_EQ(fresh.enumValue(key, i, v), kErrorSuccess);
    EXPECT_EQ(v.name, values[i].name) << i;
    EXPECT_EQ(v.type, values[i].type) << i;
    EXPECT_EQ(v.data, values[i].data) << i;
  }
}

TEST_F(RegistryHiveTest, DeleteKeyTree) {
  RegistryHive hive(file_);
  const RegKey a = create(hive, "A\\B\\C");
  create(hive, "A\\B2");
  ASSERT_EQ(hive.setValue(a, "v", kRegSz, sz("1")), kErrorSuccess);
  RegKey parent;
  ASSERT_EQ(hive.openKey(RegKey::root(), "a", parent), kErrorSuccess);
  // The path is relative to the handle. B goes together with C and its value, while the sibling B2
  // stays.
  EXPECT_EQ(hive.deleteKeyTree(parent, "b"), kErrorSuccess);
  RegKey key;
  EXPECT_EQ(hive.openKey(RegKey::root(), "A\\B\\C", key), kErrorFileNotFound);
  EXPECT_EQ(hive.openKey(RegKey::root(), "A\\B2", key), kErrorSuccess);
  EXPECT_EQ(hive.deleteKeyTree(parent, "b"), kErrorFileNotFound);
  // An empty path means the key itself, here the root, which cannot be deleted.
  EXPECT_EQ(hive.deleteKeyTree(RegKey::root(), ""), kErrorAccessDenied);
  EXPECT_EQ(hive.deleteKeyTree(RegKey::root(), "A"), kErrorSuccess);
  EXPECT_EQ(hive.openKey(RegKey::root(), "A", key), kErrorFileNotFound);
}

TEST_F(RegistryHiveTest, DamagedHiveIsNeitherGuessedNorOverwritten) {
  // Each text breaks one rule: a value ahead of any key, an open string, an unknown escape, a
  // dword without its 8 digits, single hex digits, a type that is no number, text after a value,
  // an empty key name, an open bracket, and a line of no known form.
  const std::vector<std::string> damaged = {
      "\"v\"=\"before any key\"\n",
      "[K]\n\"v\"=\"unterminated\n",
      "[K]\n\"v\"=\"bad \\q escape\"\n",
      "[K]\n\"v\"=dword:123\n",
      "[K]\n\"v\"=hex:1,2\n",
      "[K]\n\"v\"=hex(zz):01\n",
      "[K]\n\"v\"=\"x\" trailing\n",
      "[K\\\\L]\n",
      "[K\n",
      "[K]\nrubbish\n",
  };
  for (const std::string& text : damaged) {
    SCOPED_TRACE(text);
    ScratchDir::write(file_, text);
    RegistryHive hive(file_);
    RegKey key;
    // One bad line spoils the whole file. Even K, whose own line is often well formed, cannot be
    // opened.
    EXPECT_EQ(hive.openKey(RegKey::root(), "K", key), kErrorBadDb);
    EXPECT_EQ(hive.createKey(RegKey::root(), "New", key), kErrorBadDb);
    EXPECT_EQ(hive.setValue(RegKey::root(), "x", kRegSz, sz("y")), kErrorBadDb);
    // A save would have replaced the file with only what could be understood, so changes are
    // refused too and every byte stays for repair.
    EXPECT_EQ(ScratchDir::read(file_), text);
  }
  // Comments, blank lines, CR LF line ends and blanks around lines are fine.
  ScratchDir::write(file_, "; c\r\n\r\n  [K]  \r\n ; another\r\n  \"v\"=\"1\"\t\r\n");
  RegistryHive hive(file_);
  RegKey key;
  ASSERT_EQ(hive.openKey(RegKey::root(), "K", key), kErrorSuccess);
  EXPECT_EQ(get(hive, key, "v"), sz("1"));
}

TEST_F(RegistryHiveTest, ExportAndImport) {
  RegistryHive hive(file_);
  const RegKey cam = create(hive, "Software\\Brenvik\\Varnel2\\Src\\Cam1");
  ASSERT_EQ(hive.setValue(cam, "URL", kRegSz, sz("http://x/\"y\"")), kErrorSuccess);
  create(hive, "Software\\Other");
  RegKey src;
  // Opened in another case, yet the export shows the names as they were created.
  ASSERT_EQ(hive.openKey(RegKey::root(), "software\\BRENVIK", src), kErrorSuccess);
  std::string text;
  ASSERT_EQ(hive.exportText(src, text), kErrorSuccess);
  // An export has no mark in its first line, so equal contents give equal texts. Paths are
  // complete from the root, but only the chosen key and what lies below it are included: Software
  // has no line of its own, and Software\Other is absent.
  EXPECT_EQ(text,
            "; Varnel registry hive\n"
            "\n[Software\\Brenvik]\n"
            "\n[Software\\Brenvik\\Varnel2]\n"
            "\n[Software\\Brenvik\\Varnel2\\Src]\n"
            "\n[Software\\Brenvik\\Varnel2\\Src\\Cam1]\n"
            "\"URL\"=\"http://x/\\\"y\\\"\"\n");

  RegistryHive other(dir_ / "other.hive");
  const RegKey keep = create(other, "Software\\Brenvik\\Varnel2\\Src\\Cam1");
  ASSERT_EQ(other.setValue(keep, "Keep", kRegSz, sz("k")), kErrorSuccess);
  ASSERT_EQ(other.setValue(keep, "url", kRegSz, sz("old")), kErrorSuccess);
  // An import merges. It replaces the value "url" because the names match without case, and leaves
  // "Keep", which the text does not mention.
  ASSERT_EQ(other.importText(text), kErrorSuccess);
  EXPECT_EQ(get(other, keep, "URL"), sz("http://x/\"y\""));
  EXPECT_EQ(get(other, keep, "Keep"), sz("k"));

  std::string error;
  // Key A and its value are well formed and come before the fault, yet they must not be applied:
  // the text is accepted as a whole or not at all.
  EXPECT_EQ(other.importText("[A]\n\"x\"=\"1\"\n[B]\nbad line\n", &error), kErrorBadDb);
  EXPECT_EQ(error, "line 4: ill-formed value");
  RegKey a;
  EXPECT_EQ(other.openKey(RegKey::root(), "A", a), kErrorFileNotFound);  // nothing of a faulty import
}

TEST_F(RegistryHiveTest, ReadersSeeOtherWritersChanges) {
  RegistryHive writer(file_);
  // Both objects exist before the first write, so each has to notice that the file has changed
  // since it last looked.
  RegistryHive reader(file_);
  const RegKey key = create(writer, "K");
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(writer.setValue(key, "v", kRegSz, sz(std::to_string(i))), kErrorSuccess);
    ASSERT_EQ(get(reader, key, "v"), sz(std::to_string(i)));
    // And the other way round: the reader's change lands on top of the writer's.
    ASSERT_EQ(reader.setValue(key, numbered("r", i), kRegSz, sz("x")), kErrorSuccess);
  }
  RegValue v;
  // One value "v" and r0 to r19 make 21, at the indexes 0 to 20. A writer saving from an outdated
  // copy would have lost some.
  EXPECT_EQ(writer.enumValue(key, 20, v), kErrorSuccess);
  EXPECT_EQ(writer.enumValue(key, 21, v), kErrorNoMoreItems);
}

TEST_F(RegistryHiveTest, TwoProcessesWritingLoseNothing) {
  {
    // K must exist before the fork, since the children only open it. The block ends this object,
    // so each child starts with one of its own.
    RegistryHive hive(file_);
    create(hive, "K");
  }
  std::vector<pid_t> children;
  for (int p = 0; p < 2; ++p) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      RegistryHive hive(file_);
      RegKey key;
      // The child counts failures rather than asserting: a gtest failure recorded there would
      // never reach the parent. The exit status carries the result, and _exit skips the cleanup
      // inherited from the parent.
      int failures = hive.openKey(RegKey::root(), "K", key) == kErrorSuccess ? 0 : 1;
      for (int i = 0; i < 100; ++i) {
        // Names run from p0_0 to p1_99. The children never write the same one, so a value missing
        // later was lost by an overlapping save.
        const std::string name = numbered(numbered("p", p) + "_", i);
        if (hive.setValue(key, name, kRegSz, sz(name)) != kErrorSuccess) ++failures;
      }
      ::_exit(failures == 0 ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (const pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  RegistryHive hive(file_);
  RegKey key;
  ASSERT_EQ(hive.openKey(RegKey::root(), "K", key), kErrorSuccess);
  for (int p = 0; p < 2; ++p) {
    for (int i = 0; i < 100; ++i) {
      const std::string name = numbered(numbered("p", p) + "_", i);
      ASSERT_EQ(get(hive, key, name), sz(name));
    }
  }
  RegValue v;
  // 2 times 100 values fill the indexes 0 to 199, so nothing may follow.
  EXPECT_EQ(hive.enumValue(key, 200, v), kErrorNoMoreItems);
}

TEST_F(RegistryHiveTest, WriterKilledMidSaveLeavesAReadableHive) {
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    // Through this pipe the child reports that the key exists, so the kill cannot come before
    // there is a hive to examine.
    int created[2];
    ASSERT_EQ(::pipe(created), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(created[0]);
      RegistryHive hive(file_);
      RegKey key;
      if (hive.createKey(RegKey::root(), "K", key) != kErrorSuccess) ::_exit(1);
      if (::write(created[1], "k", 1) != 1) ::_exit(1);
      const std::string big(20000, 'x');
      // Never ends by itself. Every round adds about 20000 bytes to the hive, so the child spends
      // much of its time saving and the kill has a good chance of landing there.
      for (int i = 0;; ++i) hive.setValue(key, numbered("v", i), kRegSz, sz(numbered(big, i)));
    }
    ::close(created[1]);
    // The kill lands at some moment after the key exists, however slow the child starts.
    char byte = 0;
    // The parent has closed its own write end. If the child exits early, the read therefore
    // returns 0 instead of waiting for ever.
    const bool keyCreated = ::read(created[0], &byte, 1) == 1;
    ::close(created[0]);
    // Waits 0, 3, 6 and up to 21 ms, so the rounds stop the child at different stages.
    std::this_thread::sleep_for(std::chrono::milliseconds(3 * round));
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // Checked only now, so that a failure does not leave the child running or unreaped.
    ASSERT_TRUE(keyCreated);
    RegistryHive hive(file_);
    RegKey key;
    ASSERT_EQ(hive.openKey(RegKey::root(), "K", key), kErrorSuccess);
    // The values written so far, each complete.
    RegValue v;
    uint32_t i = 0;
    for (; hive.enumValue(key, i, v) == kErrorSuccess; ++i) {
      // Value i is 20000 letters, the digits of i and the terminator: 20003 bytes for i = 12. A
      // shorter one would be a torn write.
      ASSERT_EQ(v.data.size(), 20000 + std::to_string(i).size() + 1);
    }
    // The hive takes new changes after a writer died holding the lock.
    ASSERT_EQ(hive.setValue(key, "after", kRegSz, sz("ok")), kErrorSuccess);
    // Clears the key, so the next round counts its values from 0 again.
    ASSERT_EQ(hive.deleteKeyTree(RegKey::root(), "K"), kErrorSuccess);
  }
}

TEST_F(RegistryHiveTest, EditsApplyAsOneChangeOrNotAtAll) {
  RegistryHive hive(file_);
  const RegKey cam = create(hive, "Src\\Cam1\\Filters\\1\\Settings");
  ASSERT_EQ(hive.setValue(cam, "Noise", kRegSz, sz("5")), kErrorSuccess);
  RegKey src;
  ASSERT_EQ(hive.openKey(RegKey::root(), "Src\\Cam1", src), kErrorSuccess);
  ASSERT_EQ(hive.setValue(src, "File", kRegSz, sz("a.bin")), kErrorSuccess);
  create(hive, "Src\\Cam2");
  const std::string before = ScratchDir::read(file_);

  // A later edit that fails leaves the earlier ones undone, on disk and in memory.
  EXPECT_EQ(
      hive.applyEdits({RegEdit::setString("Src\\Cam1", "Port", "81"), RegEdit::moveKeyTree("Src\\Cam1", "Src\\cam2")}),
      kErrorAlreadyExists);
  // The mark in the first line changes with each save, so an equal text means that the file was
  // not written at all. The move failed because Cam2 exists, whatever the case of its name.
  EXPECT_EQ(ScratchDir::read(file_), before);
  EXPECT_EQ(get(hive, src, "Port"), "<missing>");
  // A key cannot move below itself, as its new parent would go away with it.
  EXPECT_EQ(hive.applyEdits({RegEdit::setString("Src\\Cam1", "Port", "81"),
                             RegEdit::moveKeyTree("Src\\Cam1", "Src\\Cam1\\Deeper")}),
            kErrorInvalidParameter);
  EXPECT_EQ(hive.applyEdits({RegEdit::setString("Src\\Cam1", "Port", "81"), RegEdit::deleteKeyTree("")}),
            kErrorAccessDenied);
  EXPECT_EQ(
      hive.applyEdits({RegEdit::setString("Src\\Cam1", "Port", "81"), RegEdit::moveKeyTree("Src\\Cam1", "Src\\\\x")}),
      kErrorBadPathname);
  EXPECT_EQ(ScratchDir::read(file_), before);

  // A move keeps every value and subkey; the record is written over it.
  ASSERT_EQ(
      hive.applyEdits({RegEdit::moveKeyTree("Src\\Cam1", "Src\\Gate"), RegEdit::setString("Src\\Gate", "Port", "81")}),
      kErrorSuccess);
  RegKey gate;
  EXPECT_EQ(hive.openKey(RegKey::root(), "Src\\Cam1", gate), kErrorFileNotFound);
  ASSERT_EQ(hive.openKey(RegKey::root(), "Src\\Gate", gate), kErrorSuccess);
  // File came along with the move. The edits run in the order given, so Port was set on the key
  // already moved, in the same change.
  EXPECT_EQ(get(hive, gate, "File"), sz("a.bin"));
  EXPECT_EQ(get(hive, gate, "Port"), sz("81"));
  RegKey settings;
  ASSERT_EQ(hive.openKey(gate, "Filters\\1\\Settings", settings), kErrorSuccess);
  EXPECT_EQ(get(hive, settings, "Noise"), sz("5"));

  // Only the case changes: the key keeps its contents and takes the new case.
  ASSERT_EQ(hive.applyEdits({RegEdit::moveKeyTree("Src\\Gate", "Src\\GATE")}), kErrorSuccess);
  std::string name;
  RegKey srcKey;
  ASSERT_EQ(hive.openKey(RegKey::root(), "Src", srcKey), kErrorSuccess);
  // Cam2 sorts first, so the renamed key is at index 1.
  ASSERT_EQ(hive.enumKey(srcKey, 1, name), kErrorSuccess);
  EXPECT_EQ(name, "GATE");
  ASSERT_EQ(hive.openKey(RegKey::root(), "Src\\GATE\\Filters\\1\\Settings", settings), kErrorSuccess);

  // Moving or deleting a key that is not there changes nothing and is no error.
  const std::string now = ScratchDir::read(file_);
  EXPECT_EQ(hive.applyEdits({RegEdit::moveKeyTree("Src\\None", "Src\\Other"), RegEdit::deleteKeyTree("Src\\None")}),
            kErrorSuccess);
  // A change without effect does not even save, or the mark would differ.
  EXPECT_EQ(ScratchDir::read(file_), now);
  ASSERT_EQ(hive.applyEdits({RegEdit::deleteKeyTree("Src\\gate")}), kErrorSuccess);
  // The handle of Src is still good after its subkeys were renamed and deleted; Cam2 is now all it
  // lists.
  EXPECT_EQ(hive.enumKey(srcKey, 0, name), kErrorSuccess);
  EXPECT_EQ(name, "Cam2");
  EXPECT_EQ(hive.enumKey(srcKey, 1, name), kErrorNoMoreItems);
}

TEST(RegistryHiveTextTest, CanonicalTextChecksWithoutAHive) {
  std::string out;
  // The result is sorted, has no comments or carriage returns, and gains a line for A, which the
  // input implies only through A\c.
  ASSERT_EQ(RegistryHive::canonicalText("; c\r\n [b]\r\n\"x\"=\"1\"\r\n[A\\c]\n", out), kErrorSuccess);
  EXPECT_EQ(out, "; Varnel registry hive\n\n[A]\n\n[A\\c]\n\n[b]\n\"x\"=\"1\"\n");
  std::string error;
  EXPECT_EQ(RegistryHive::canonicalText("[A]\n\n\"x\"=1\n", out, &error), kErrorBadDb);
  EXPECT_EQ(error, "line 3: ill-formed value");
}

TEST(RegistryHivePathTest, DefaultPathFollowsTheEnvironment) {
  const char* savedReg = std::getenv("VARNEL_REGISTRY");
  const char* savedHome = std::getenv("VARNEL_HOME");
  // Copied before the first setenv, which may invalidate the pointers. They serve afterwards only
  // to tell whether the variable was set.
  const std::string reg = savedReg ? savedReg : "";
  const std::string home = savedHome ? savedHome : "";
  ::setenv("VARNEL_REGISTRY", "/x/y.hive", 1);
  ::setenv("VARNEL_HOME", "/home/v", 1);
  // VARNEL_REGISTRY names the file itself and wins over VARNEL_HOME, which names just the folder.
  EXPECT_EQ(RegistryHive::defaultPath(), fs::path("/x/y.hive"));
  ::unsetenv("VARNEL_REGISTRY");
  EXPECT_EQ(RegistryHive::defaultPath(), fs::path("/home/v/registry.hive"));
  ::unsetenv("VARNEL_HOME");
  EXPECT_EQ(RegistryHive::defaultPath(), fs::read_symlink("/proc/self/exe").parent_path() / "registry.hive");
  // Both variables are unset by now, so only those that had a value need restoring. The checks
  // above use EXPECT, so a failure still gets here.
  if (savedReg) ::setenv("VARNEL_REGISTRY", reg.c_str(), 1);
  if (savedHome) ::setenv("VARNEL_HOME", home.c_str(), 1);
}

}  // namespace
}  // namespace varnel::platform
