/*
 * Runs the built varnel-reg program as a child process on a scratch hive and checks its exit code,
 * its output and the hive it leaves behind. The fixture's start() forks and redirects the child's
 * output to files named by a tag, finish() waits and reads those files back, and run() does both
 * in turn. Both halves must be given the same tag, and children alive at the same time need
 * different ones. Each test gets a new fixture, so state passes between runs only within a test,
 * through the hive file. Some tests also open that hive directly through RegistryHive.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/RegistryHive.h"
#include "platform/tests/ScratchDir.h"

namespace {

namespace fs = std::filesystem;
using namespace varnel::platform;

struct Result {
  // Stays -1 when the child did not exit normally, for example after a signal, so it matches no
  // code the program answers.
  int exitCode = -1;
  std::string out;
  std::string err;
};

// "prefix" followed by the number (built by appending; GCC 12 warns
// wrongly about literal + string concatenation).
std::string numbered(std::string_view prefix, int n) {
  std::string s(prefix);
  s += std::to_string(n);
  return s;
}

// A file that cannot be opened reads as an empty string.
std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class VarnelRegTest : public ::testing::Test {
 protected:
  // Starts varnel-reg on the test hive; the child's output goes to files.
  pid_t start(const std::vector<std::string>& args, const std::string& tag, const fs::path& input = {}) {
    const std::string out = (dir_ / (tag + ".out")).string();
    const std::string err = (dir_ / (tag + ".err")).string();
    const pid_t pid = ::fork();
    // The child must never return from this block, or a second copy of the test program would go
    // on running tests. It ends in execv or _exit.
    if (pid == 0) {
      ::setenv("VARNEL_REGISTRY", hive_.c_str(), 1);
      // Truncating matters because run() uses the same tag each time, and longer output of an
      // earlier run would otherwise show through.
      const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(o, 1);
      ::dup2(e, 2);
      // Without an input file the child keeps the test program's own standard input.
      if (!input.empty()) {
        const int i = ::open(input.c_str(), O_RDONLY);
        ::dup2(i, 0);
      }
      std::vector<char*> argv;
      std::string program = VARNEL_REG_PATH;
      argv.push_back(program.data());
      // execv takes pointers to writable characters, so the arguments are copied. The copy is not
      // resized after its pointers are taken, which keeps them valid.
      std::vector<std::string> copy = args;
      for (std::string& a : copy) argv.push_back(a.data());
      // The list must end in a null pointer. If execv fails, the exit code 127 sets that apart
      // from the program's own 0, 1 and 2.
      argv.push_back(nullptr);
      ::execv(program.c_str(), argv.data());
      ::_exit(127);
    }
    return pid;
  }

  // The files are read only after the child has ended, when its output is complete.
  Result finish(pid_t pid, const std::string& tag) {
    Result r;
    int status = 0;
    if (::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) r.exitCode = WEXITSTATUS(status);
    r.out = readFile(dir_ / (tag + ".out"));
    r.err = readFile(dir_ / (tag + ".err"));
    return r;
  }

  Result run(const std::vector<std::string>& args, const fs::path& input = {}) {
    return finish(start(args, "run", input), "run");
  }

  // The order of these three members matters: dir_ refers into scratch_ and hive_ is built from
  // dir_, and members are initialized in the order they are declared.
  varnel::testing::ScratchDir scratch_{"varnel-reg-"};
  const fs::path& dir_ = scratch_.path();
  const fs::path hive_ = dir_ / "registry.hive";
};

constexpr const char* kCam = "Software\\Brenvik\\Varnel2\\Src\\Cam1";

TEST_F(VarnelRegTest, SetGetListDelete) {
  // The quotes and the backslash in this value show the difference between the commands: get
  // prints them raw, list escapes them.
  EXPECT_EQ(run({"set", kCam, "URL", "http://cam/\"a\"\\b"}).exitCode, 0);
  EXPECT_EQ(run({"set", kCam, "Name", "Front door"}).exitCode, 0);
  EXPECT_EQ(run({"set", "Software\\Brenvik\\Varnel2\\Src\\Cam0", "Name", "x"}).exitCode, 0);

  // Key and value names are found whatever their case.
  Result r = run({"get", "software\\BRENVIK\\varnel2\\src\\cam1", "url"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "http://cam/\"a\"\\b\n");

  // Cam1 was created first, yet Cam0 is listed first: the order of subkeys is not that of
  // creation. The values below do come in the order they were set.
  r = run({"list", "Software\\Brenvik\\Varnel2\\Src"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "Cam0\\\nCam1\\\n");
  r = run({"list", kCam});
  EXPECT_EQ(r.out, "\"URL\"=\"http://cam/\\\"a\\\"\\\\b\"\n\"Name\"=\"Front door\"\n");

  EXPECT_EQ(run({"delete", kCam, "URL"}).exitCode, 0);
  r = run({"get", kCam, "URL"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("not found"), std::string::npos);

  // Without a value name the key goes with everything under it, while its parent stays and lists
  // as empty.
  EXPECT_EQ(run({"delete", "Software\\Brenvik"}).exitCode, 0);
  EXPECT_EQ(run({"list", "Software\\Brenvik"}).exitCode, 1);
  EXPECT_EQ(run({"list", "Software"}).out, "");
}

TEST_F(VarnelRegTest, RefusesBadArgumentsAndNames) {
  EXPECT_EQ(run({}).exitCode, 2);
  EXPECT_EQ(run({"get", kCam}).exitCode, 2);
  EXPECT_EQ(run({"set", kCam, "a"}).exitCode, 2);
  EXPECT_EQ(run({"frobnicate"}).exitCode, 2);
  // The doubled backslash makes an empty path component. The argument count is right, so the hive
  // refuses the name and the code is 1, not 2.
  const Result r = run({"set", "Software\\\\X", "a", "b"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("ill-formed key name"), std::string::npos);
  EXPECT_EQ(run({"delete", ""}).exitCode, 1);  // never the whole hive
  EXPECT_EQ(run({"get", "Nope", "x"}).exitCode, 1);
}

TEST_F(VarnelRegTest, ExportAndImportRoundTrip) {
  ASSERT_EQ(run({"set", kCam, "URL", "u\x01v"}).exitCode, 0);
  ASSERT_EQ(run({"set", "Software\\Other", "", "default"}).exitCode, 0);
  const Result all = run({"export"});
  ASSERT_EQ(all.exitCode, 0);
  const std::string file = readFile(hive_);
  // The first line is left out of the comparison; from there on a full export equals the hive file
  // byte for byte.
  EXPECT_EQ(all.out.substr(all.out.find('\n')), file.substr(file.find('\n')));
  // A partial export still writes paths from the hive root, and gives keys without values a
  // section of their own.
  const Result part = run({"export", "Software\\Brenvik"});
  EXPECT_EQ(part.out,
            "; Varnel registry hive\n\n[Software\\Brenvik]\n\n[Software\\Brenvik\\Varnel2]\n"
            "\n[Software\\Brenvik\\Varnel2\\Src]\n\n[Software\\Brenvik\\Varnel2\\Src\\Cam1]\n"
            "\"URL\"=\"u\\x01v\"\n");

  // Into an empty hive, from a file and from standard input.
  const fs::path saved = dir_ / "saved.reg";
  std::ofstream(saved, std::ios::binary) << all.out;
  // With the hive file gone, the import starts from nothing, so an equal second export shows that
  // the text carries all of the content.
  fs::remove(hive_);
  ASSERT_EQ(run({"import", saved.string()}).exitCode, 0);
  EXPECT_EQ(run({"export"}).out, all.out);
  fs::remove(hive_);
  ASSERT_EQ(run({"import", "-"}, saved).exitCode, 0);
  EXPECT_EQ(run({"get", kCam, "URL"}).out, "u\x01v\n");

  const fs::path bad = dir_ / "bad.reg";
  // The ill-formed value stands on the second line, and the message must name that line.
  std::ofstream(bad, std::ios::binary) << "[A]\n\"x\"=oops\n";
  const Result r = run({"import", bad.string()});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("line 2"), std::string::npos);
  EXPECT_EQ(run({"import", (dir_ / "missing.reg").string()}).exitCode, 1);
}

TEST_F(VarnelRegTest, OtherTypesPrintInTheHiveForm) {
  {
    // The tool itself writes only strings, so the number is stored through RegistryHive. The four
    // bytes are little-endian 0x2A, and the explicit length keeps the NULs. The block ends the
    // object before the tool opens the file.
    RegistryHive hive(hive_);
    RegKey key;
    ASSERT_EQ(hive.createKey(RegKey::root(), "K", key), kErrorSuccess);
    ASSERT_EQ(hive.setValue(key, "N", kRegDword, std::string("\x2A\0\0\0", 4)), kErrorSuccess);
  }
  EXPECT_EQ(run({"get", "K", "N"}).out, "dword:0000002a\n");
}

// Two editors writing at the same time lose nothing.
TEST_F(VarnelRegTest, TwoProcessesWritingLoseNone) {
  // The forked copy writes a0 to a99 through run(), while the parent writes b0 to b99 under the
  // tag "b", so their output files do not collide. The copy reports its failures as its exit code;
  // at most 100 fits the eight bits available.
  const pid_t a = ::fork();
  if (a == 0) {
    int failures = 0;
    for (int i = 0; i < 100; ++i) {
      if (run({"set", "K", numbered("a", i), std::to_string(i)}).exitCode != 0) ++failures;
    }
    ::_exit(failures);
  }
  int failures = 0;
  for (int i = 0; i < 100; ++i) {
    const pid_t pid = start({"set", "K", numbered("b", i), std::to_string(i)}, "b");
    if (finish(pid, "b").exitCode != 0) ++failures;
  }
  int status = 0;
  // Both writers must be done before the hive is read below.
  ASSERT_EQ(::waitpid(a, &status, 0), a);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(failures, 0);
  RegistryHive hive(hive_);
  RegKey key;
  ASSERT_EQ(hive.openKey(RegKey::root(), "K", key), kErrorSuccess);
  for (const char* prefix : {"a", "b"}) {
    for (int i = 0; i < 100; ++i) {
      uint32_t type = 0;
      uint32_t size = 0;
      std::string data;
      ASSERT_EQ(hive.queryValue(key, numbered(prefix, i), 100, type, data, size), kErrorSuccess) << prefix << i;
      // The stored data includes the NUL that the set command appends, so 7 comes back as two
      // bytes.
      EXPECT_EQ(data, std::to_string(i) + '\0');
    }
  }
}

}  // namespace
