/*
 * Exercises RegUtils on a hive file in a scratch directory. put writes raw values through a
 * RegistryHive of its own on the same file, so a test can store data that Registry_Set would not
 * produce, such as a string without its terminator, and a RegUtils that is already open must then
 * see it. Reads are checked for their defaults, writes for the exact bytes stored, and
 * enumerations for order and for what they leave out. The last test takes the hive's place from
 * the VARNEL_REGISTRY environment variable.
 */
#include "common/RegUtils.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/RegistryHive.h"
#include "platform/tests/ScratchDir.h"

namespace varnel {
namespace {

namespace fs = std::filesystem;
using namespace varnel::platform;

constexpr std::string_view kSrc = "Software\\Brenvik\\Varnel2\\Src\\Cam1";

class RegUtilsTest : public ::testing::Test {
 protected:
  // Writes a value of any type straight into the hive.
  void put(std::string_view key, std::string_view name, uint32_t type, std::string_view data) {
    RegistryHive hive(dir_ / "registry.hive");
    RegKey k;
    // A failed ASSERT leaves only put, not the test that called it, so the test would go on
    // without the value.
    ASSERT_EQ(hive.createKey(RegKey::root(), key, k), kErrorSuccess);
    ASSERT_EQ(hive.setValue(k, name, type, data), kErrorSuccess);
  }

  // Must stay declared before dir_, which is bound to its path; members are initialized in the
  // order of declaration.
  varnel::testing::ScratchDir scratch_{"varnel-regutils-"};
  const fs::path& dir_ = scratch_.path();
};

TEST_F(RegUtilsTest, GetFallsBackToTheDefault) {
  RegUtils reg(dir_ / "registry.hive");
  EXPECT_EQ(reg.Registry_Get(kSrc, "URL", "dflt"), "dflt");  // missing key
  // The explicit length of 2 keeps the terminating zero in the data.
  put(kSrc, "Other", kRegSz, std::string("x\0", 2));
  EXPECT_EQ(reg.Registry_Get(kSrc, "URL", "dflt"), "dflt");  // missing value
  put(kSrc, "Zero", kRegSz, "");
  EXPECT_EQ(reg.Registry_Get(kSrc, "Zero", "dflt"), "dflt");  // zero bytes of data
  put(kSrc, "Empty", kRegSz, std::string("\0", 1));
  EXPECT_EQ(reg.Registry_Get(kSrc, "Empty", "dflt"), "");  // the empty string
  put(kSrc, "Inner", kRegSz, std::string("ab\0cd\0", 6));
  // The read stops at the first zero byte, and the lookup ignores the case of the value's name.
  EXPECT_EQ(reg.Registry_Get(kSrc, "inner", "dflt"), "ab");
  put(kSrc, "NoTerminator", kRegSz, "abc");
  EXPECT_EQ(reg.Registry_Get(kSrc, "NoTerminator", "dflt"), "abc");
  // A malformed key name also ends in the default, so Registry_Get does not tell it from a missing
  // value.
  EXPECT_EQ(reg.Registry_Get("Bad\\\\Name", "x", "dflt"), "dflt");
}

TEST_F(RegUtilsTest, GetRegStringReportsStatusAndType) {
  RegUtils reg(dir_ / "registry.hive");
  std::string value;
  uint32_t type = 99;
  // The status is an error code written as text; "2" stands for a missing key here and for a
  // missing value further down.
  EXPECT_EQ(reg.GetRegString(RegUtils::HKeyLocalMachine(), kSrc, "N", "d", value, type), "2");
  EXPECT_EQ(value, "d");
  // The type does not restrict the read: the four bytes of a number are taken as characters up to
  // the zero. The caller has to look at type to tell the difference.
  put(kSrc, "N", kRegDword, std::string("\x43\x42\x41\x00", 4));
  EXPECT_EQ(reg.GetRegString(RegUtils::HKeyLocalMachine(), kSrc, "N", "d", value, type), "0");
  EXPECT_EQ(value, "CBA");
  EXPECT_EQ(type, kRegDword);
  EXPECT_EQ(reg.GetRegString(RegUtils::HKeyLocalMachine(), kSrc, "missing", "d", value, type), "2");
  EXPECT_EQ(value, "d");
  RegKey parent;
  ASSERT_EQ(reg.hive().openKey(RegKey::root(), "Software\\Brenvik", parent), kErrorSuccess);
  // The key name is relative to the key passed in, so this reaches the same value as kSrc does
  // from the root.
  EXPECT_EQ(reg.GetRegString(parent, "Varnel2\\Src\\Cam1", "N", "d", value, type), "0");
  EXPECT_EQ(value, "CBA");
}

TEST_F(RegUtilsTest, SetCreatesTheKeyAndWritesATerminatedString) {
  RegUtils reg(dir_ / "registry.hive");
  ASSERT_FALSE(reg.keyExists(kSrc));
  EXPECT_EQ(reg.Registry_Set(kSrc, "URL", "http://cam/a.mjpg"), 0);
  EXPECT_TRUE(reg.keyExists(kSrc));
  // The keys on the way to the new one were created with it, and the lookup ignores case.
  EXPECT_TRUE(reg.keyExists("software\\brenvik"));
  RegKey key;
  ASSERT_EQ(reg.hive().openKey(RegKey::root(), kSrc, key), kErrorSuccess);
  uint32_t type = 0;
  uint32_t size = 0;
  std::string data;
  ASSERT_EQ(reg.hive().queryValue(key, "URL", 100, type, data, size), kErrorSuccess);
  EXPECT_EQ(type, kRegSz);
  // 17 characters and the terminating zero make 18 bytes.
  EXPECT_EQ(data, std::string("http://cam/a.mjpg\0", 18));
  EXPECT_EQ(reg.Registry_Get(kSrc, "url", "d"), "http://cam/a.mjpg");
  EXPECT_EQ(reg.Registry_Set(kSrc, "URL", ""), 0);
  // An empty string reads back as empty, not as the default, so it must have been stored with its
  // terminator; zero bytes of data would give the default.
  EXPECT_EQ(reg.Registry_Get(kSrc, "URL", "d"), "");
  // A key name with an empty component is refused, and nothing is created.
  EXPECT_EQ(reg.Registry_Set("Software\\\\X", "a", "b"), kErrorBadPathname);
  EXPECT_FALSE(reg.keyExists("Software\\X"));
  EXPECT_FALSE(reg.keyExists("Software\\\\X"));
}

TEST_F(RegUtilsTest, EnumerateStringValues) {
  RegUtils reg(dir_ / "registry.hive");
  std::shared_ptr<BvIndexedList<StringValue>> values;
  EXPECT_FALSE(reg.RegEnumerateStringValues(kSrc, values));
  // The list is created even when the key is missing, so a caller may use it without looking at
  // the result first.
  ASSERT_TRUE(values);
  EXPECT_EQ(values->count(), 0);

  put(kSrc, "Name", kRegSz, std::string("Cam 1\0", 6));
  put(kSrc, "Number", kRegDword, std::string("\x01\x00\x00\x00", 4));
  put(kSrc, "Empty", kRegSz, std::string("\0", 1));
  put(kSrc, "Zero", kRegSz, "");
  put(kSrc, "Inner", kRegSz, std::string("a\0b\0", 4));
  ASSERT_TRUE(reg.RegEnumerateStringValues(kSrc, values));
  // Five values were written; the one holding a number is left out.
  ASSERT_EQ(values->count(), 4);
  // Only the final zero is removed, so Inner keeps the zero inside it, where Registry_Get would
  // stop at "a".
  const std::pair<std::string, std::string> expected[] = {
      {"Name", "Cam 1"}, {"Empty", ""}, {"Zero", ""}, {"Inner", std::string("a\0b", 3)}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(values->item(i)->name(), expected[i].first);
    EXPECT_EQ(values->item(i)->value(), expected[i].second);
  }
  // Through the container interface, in the same order.
  StringValueContainer& container = *values;
  ASSERT_TRUE(container.moveFirst());
  EXPECT_EQ(container.current()->name(), "Name");
  ASSERT_TRUE(container.moveNext());
  EXPECT_EQ(container.current()->name(), "Empty");

  // A fresh list each time, never the items of a previous call.
  const auto previous = values;
  // This key exists but has no string values of its own, so the call succeeds with an empty list,
  // unlike the missing key at the start.
  ASSERT_TRUE(reg.RegEnumerateStringValues("Software\\Brenvik", values));
  EXPECT_EQ(values->count(), 0);
  EXPECT_EQ(previous->count(), 4);
}

TEST_F(RegUtilsTest, EnumerateKeys) {
  RegUtils reg(dir_ / "registry.hive");
  std::vector<std::string> keys{"junk", "more"};
  reg.RegEnumerateKey("Software\\Brenvik\\Varnel2\\Src", keys);
  // The old contents are replaced, and the first element is always an empty string. A missing key
  // therefore looks the same as a key without subkeys, and callers find real names from index 1.
  EXPECT_EQ(keys, std::vector<std::string>{""});

  ASSERT_EQ(reg.Registry_Set("Software\\Brenvik\\Varnel2\\Src\\B", "x", "1"), 0);
  ASSERT_EQ(reg.Registry_Set("Software\\Brenvik\\Varnel2\\Src\\a", "x", "1"), 0);
  reg.RegEnumerateKey("Software\\Brenvik\\Varnel2\\Src", keys);
  // The names come sorted without regard to case, not in the order of creation.
  EXPECT_EQ(keys, (std::vector<std::string>{"", "a", "B"}));
  reg.RegEnumerateKey("Software\\Brenvik\\Varnel2\\Src\\a", keys);
  EXPECT_EQ(keys, std::vector<std::string>{""});

  // Names of up to 254 characters fit the name buffer; enumeration stops at a longer one.
  ASSERT_EQ(reg.Registry_Set("Long\\" + std::string(254, 'b'), "x", "1"), 0);
  ASSERT_EQ(reg.Registry_Set("Long\\a", "x", "1"), 0);
  reg.RegEnumerateKey("Long", keys);
  EXPECT_EQ(keys, (std::vector<std::string>{"", "a", std::string(254, 'b')}));
  // 255 times "a" sorts after "a" and before the name made of "b", so stopping there also hides
  // the 254-character name that would fit.
  ASSERT_EQ(reg.Registry_Set("Long\\" + std::string(255, 'a'), "x", "1"), 0);
  reg.RegEnumerateKey("Long", keys);
  EXPECT_EQ(keys, (std::vector<std::string>{"", "a"}));
}

TEST_F(RegUtilsTest, DefaultHiveFollowsTheEnvironment) {
  const char* saved = std::getenv("VARNEL_REGISTRY");
  // Copied because setenv may invalidate the text that getenv returned; after that, saved is only
  // tested for null.
  const std::string keep = saved ? saved : "";
  ::setenv("VARNEL_REGISTRY", (dir_ / "env.hive").c_str(), 1);
  {
    RegUtils reg;
    // EXPECT rather than ASSERT here and below lets the test reach the code that restores the
    // variable even after a failure.
    EXPECT_EQ(reg.Registry_Set("K", "v", "1"), 0);
  }
  EXPECT_TRUE(fs::exists(dir_ / "env.hive"));
  // A variable that was unset is removed again instead of being left empty, so later tests find
  // the environment as it was.
  if (saved) {
    ::setenv("VARNEL_REGISTRY", keep.c_str(), 1);
  } else {
    ::unsetenv("VARNEL_REGISTRY");
  }
}

}  // namespace
}  // namespace varnel
