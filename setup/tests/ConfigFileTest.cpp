/*
 * Runs saving and opening of configuration files against real files in a scratch folder and checks
 * the outcome, the bytes and the model left behind. Saved bytes are compared with what
 * SerializeCorpConfig gives for the same model. The outcomes separate paths that are passed over
 * (Ignored), content that does not parse (WrongFormat) and operations that could not be done
 * (Failed, with an error text).
 */
#include "setup/ConfigFile.h"

#include "common/CorpConfigFormat.h"
#include "common/SecureHash.h"
#include "components/fileutils/tests/ScratchFolderFixture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace varnel::corpsetup {
namespace {

namespace fs = std::filesystem;

class ConfigFileTest : public testing::ScratchFolderFixture {
 protected:
  ConfigFileTest() : ScratchFolderFixture("varnel-configfile-") {}
  // One record of each kind, linked by 1-based numbers to the first record of the list it refers
  // to. The tests compare the results of separate calls, so two calls must give equal models,
  // password hash included.
  static CorpConfig sample() {
    CorpConfig c;
    c.CorpServers = {{"Main", "10.0.0.1", 8765}};
    c.CorpSources = {{"Cam", 3, 1}};
    c.CorpViews = {{"Hall", 2, 0, {{"Monitor 1", 1, 1, true, 1, 2, 3, 4}}}};
    c.CorpUsers = {{"admin", HashPassword("pw"), 20, {1}}};
    return c;
  }
};

TEST_F(ConfigFileTest, SaveWritesTheWholeModelPrivatelyOverALongerFile) {
  const std::string p = path("any-name.txt");
  // Longer than either result, so leftover old bytes would show in the comparison.
  write(p, std::string(5000, 'x'));
  ::chmod(p.c_str(), 0644);
  ASSERT_EQ(SaveConfigFile(CorpConfig{}, p).outcome, FileOutcome::Done);
  // The length is passed because the literal contains zero bytes, at which a plain C string would
  // end.
  EXPECT_EQ(read(p), std::string("\x02\0\0\0\0\0\0\0\0", 9));
  struct stat st {};
  ASSERT_EQ(::stat(p.c_str(), &st), 0);
  // The mask drops the file type bits. The 0644 set above must not survive the save.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ASSERT_EQ(SaveConfigFile(sample(), p).outcome, FileOutcome::Done);
  EXPECT_EQ(read(p), *SerializeCorpConfig(sample(), 0));
}

TEST_F(ConfigFileTest, FailedSaveKeepsTheOldFile) {
  const std::string p = path("locked.vgf");
  write(p, "old");
  EXPECT_EQ(SaveConfigFile(sample(), path("missing/folder.vgf")).outcome, FileOutcome::Failed);
  // A folder already holds the target name, so the save cannot put a file there.
  fs::create_directory(path("folder.vgf"));
  const FileResult r = SaveConfigFile(sample(), path("folder.vgf"));
  EXPECT_EQ(r.outcome, FileOutcome::Failed);
  EXPECT_FALSE(r.errorText.empty());
  // A model the format cannot hold is not written at all.
  CorpConfig tooLong;
  tooLong.CorpServers = {{std::string(40000, 'n'), "", 0}};
  // Aimed at the existing file, so the read below shows that the refusal came before its content
  // was touched.
  EXPECT_EQ(SaveConfigFile(tooLong, p).outcome, FileOutcome::Failed);
  EXPECT_EQ(read(p), "old");
  EXPECT_EQ(SaveConfigFile(sample(), "").outcome, FileOutcome::Ignored);
}

TEST_F(ConfigFileTest, OpenOutcomes) {
  const std::string good = *SerializeCorpConfig(sample(), 0);
  struct Case {
    const char* what;
    std::string content;  // the whole file
    FileOutcome expected;
    bool modelIsSample;
  };
  const Case cases[] = {
      {"valid, any extension", good, FileOutcome::Done, true},
      {"valid with trailing bytes", good + "trailing", FileOutcome::Done, true},
      {"empty file", "", FileOutcome::WrongFormat, false},
      {"version 3", std::string("\x03\0\0\0\0\0\0\0\0", 9), FileOutcome::WrongFormat, false},
      {"truncated", good.substr(0, good.size() - 3), FileOutcome::WrongFormat, false},
  };
  for (const Case& k : cases) {
    write(path("f.bin"), k.content);
    CorpConfig model;
    // A record that is not in the sample, so a successful open must replace the old content rather
    // than add to it.
    model.CorpServers = {{"Previous", "", 1}};
    EXPECT_EQ(OpenConfigFile(model, path("f.bin")).outcome, k.expected) << k.what;
    if (k.modelIsSample) {
      EXPECT_EQ(model, sample()) << k.what;
    } else {
      EXPECT_NE(model, sample()) << k.what;
    }
  }
  // A truncated file leaves what was read before the fault, as the format says.
  write(path("t.vgf"), good.substr(0, good.size() - 3));
  CorpConfig partial;
  OpenConfigFile(partial, path("t.vgf"));
  // The cut at the end does not reach the servers, and the user entry exists although the file
  // ends early.
  EXPECT_EQ(partial.CorpServers, sample().CorpServers);
  EXPECT_EQ(partial.CorpUsers.size(), 1u);
}

TEST_F(ConfigFileTest, OpenIgnoresWhatIsNoRegularFileAndRefusesOversizedOnes) {
  CorpConfig model = sample();
  EXPECT_EQ(OpenConfigFile(model, "").outcome, FileOutcome::Ignored);
  EXPECT_EQ(OpenConfigFile(model, path("missing.vgf")).outcome, FileOutcome::Ignored);
  EXPECT_EQ(OpenConfigFile(model, dir.string()).outcome, FileOutcome::Ignored);
  // A plain open of a pipe for reading waits for a writer, so this call would hang if the file
  // type were not dealt with first.
  ASSERT_EQ(::mkfifo(path("pipe.vgf").c_str(), 0600), 0);
  EXPECT_EQ(OpenConfigFile(model, path("pipe.vgf")).outcome, FileOutcome::Ignored);
  // One byte over the bound: refused unread (a sparse file costs no disk).
  {
    // The inner block closes the stream, so the file has its full size before it is opened below.
    std::ofstream big(path("big.vgf"), std::ios::binary);
    big.seekp(kMaxConfigBytes);
    big.put('\0');
  }
  const FileResult r = OpenConfigFile(model, path("big.vgf"));
  EXPECT_EQ(r.outcome, FileOutcome::Failed);
  EXPECT_FALSE(r.errorText.empty());
  // The same model went through the refused opens above and must still be untouched.
  EXPECT_EQ(model, sample());
}

}  // namespace
}  // namespace varnel::corpsetup
