/*
 * Runs ServerLogger against a real file in a scratch folder and compares what can be read back.
 * Time comes from a ManualClock that moves only when a test advances it, so stamps and the
 * one-second delay are exact. The format tests call the static FormatLine and touch no file; the
 * others set a path, write lines and then read the file or count its lines while the logger is
 * still alive, except where destruction itself is tested.
 */
#include "components/serverlogger/ServerLogger.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/tests/ScratchDir.h"

namespace varnel {
namespace {

namespace fs = std::filesystem;
using platform::LocalDateTime;
using platform::ManualClock;

class ServerLoggerTest : public ::testing::Test {
 protected:
  // Binary mode keeps line ends as written. A file that cannot be opened reads as an empty string,
  // which the 64 KiB test relies on while it waits for the first bytes.
  static std::string read(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // Counts line ends, so a last line without its '\n' would not be counted.
  static size_t lines(const std::string& text) {
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
  }

  // 17 December 2026, 20:15:03.250
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(LocalDateTime{46373, 72903.25});
  testing::ScratchDir scratch{"varnel-logger-"};
  // A reference into scratch, and logPath is built from it: members are initialised in the order
  // declared, so scratch has to stay first.
  const fs::path& dir = scratch.path();
  const std::string logPath = (dir / "Varnel2Srv.log").string();
};

TEST_F(ServerLoggerTest, LineFormatDates) {
  // Day 0 is 30 December 1899 and the second number is seconds of the day. 1900 has no 29
  // February, so day 61 is 1 March; half a millisecond rounds up to .001, and negative days count
  // backwards.
  struct Case {
    LocalDateTime when;
    const char* stamp;
  } cases[] = {
      {{0, 0.0}, "1899-12-30 00:00:00.000"},           {{1, 0.0005}, "1899-12-31 00:00:00.001"},
      {{61, 3661.0}, "1900-03-01 01:01:01.000"},       {{36585, 43200.5}, "2000-02-29 12:00:00.500"},
      {{45657, 86399.999}, "2024-12-31 23:59:59.999"}, {{46373, 72903.25}, "2026-12-17 20:15:03.250"},
      {{-1, 0.0}, "1899-12-29 00:00:00.000"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ServerLogger::FormatLine(c.when, 10, "x"), std::string(c.stamp) + " [10] x");
  }
  // A level of one digit is padded to two places, and an empty text still leaves the space after
  // the bracket.
  EXPECT_EQ(ServerLogger::FormatLine({0, 0}, 1, ""), "1899-12-30 00:00:00.000 [ 1] ");
}

TEST_F(ServerLoggerTest, TextBecomesOneUtf8LineWithControlsEscaped) {
  // The text with a zero byte needs its length, 12, spelled out, or it would end at "nul". Byte
  // 0x81 has no character in the code page and becomes U+FFFD (EF BF BD). A backslash in the text
  // is not escaped.
  struct Case {
    std::string text, logged;
  } cases[] = {
      {"WinSock(3).Close.", "WinSock(3).Close."},
      {"line\r\nfake 10 line", "line\\x0D\\x0Afake 10 line"},
      {std::string("nul\0tab\tdel\x7f", 12), "nul\\x00tab\\x09del\\x7F"},
      {"\xD0iauliai \xC0\xE0", "\xC5\xA0iauliai \xC4\x84\xC4\x85"},  // Šiauliai Ąą
      {"undefined \x81", "undefined \xEF\xBF\xBD"},
      {"SRC\\Cam1\\000000000001", "SRC\\Cam1\\000000000001"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ServerLogger::FormatLine({46373, 0}, 5, c.text), "2026-12-17 00:00:00.000 [ 5] " + c.logged);
  }
}

TEST_F(ServerLoggerTest, LevelSettingFiltersLines) {
  // Setting 6 passes levels 6 to 10, so five lines. 0 and 1 give the same ten because no line here
  // has level 0, and from 11 up even errors are left out.
  struct Case {
    uint8_t setting;
    size_t written;  // of the levels 1..10
  } cases[] = {{0, 10}, {1, 10}, {6, 5}, {10, 1}, {11, 0}, {255, 0}};
  for (const Case& c : cases) {
    // The logger appends, so lines of the case before would be counted too.
    fs::remove(logPath);
    {
      ServerLogger log(clock);
      log.SetLevel(c.setting);
      log.SetFilePath(logPath);
      for (uint8_t level = 1; level <= 10; ++level) log.Write(level, "level " + std::to_string(level));
    }
    EXPECT_EQ(lines(read(logPath)), c.written) << int(c.setting);
  }
  // The default setting is 6.
  ServerLogger log(clock);
  log.SetFilePath(logPath);
  fs::remove(logPath);
  log.SetFilePath(logPath);
  log.Write(5, "no");
  log.Write(6, "yes");
  EXPECT_EQ(read(logPath), "2026-12-17 20:15:03.250 [ 6] yes\n");
}

TEST_F(ServerLoggerTest, WithoutDelayEveryLineIsInTheFileAtOnce) {
  ServerLogger log(clock);
  log.SetFilePath(logPath);
  log.Write(10, "Executing as service.");
  EXPECT_EQ(read(logPath), "2026-12-17 20:15:03.250 [10] Executing as service.\n");
  log.Write(10, "second");
  EXPECT_EQ(lines(read(logPath)), 2u);
}

TEST_F(ServerLoggerTest, DelayCollectsLinesUntilASecondHasPassed) {
  ServerLogger log(clock);
  log.SetDelay(true);
  log.SetFilePath(logPath);
  log.Write(10, "one");
  // "two" comes 500 ms after "one", short of the second, so both wait. The check below accepts a
  // missing file as well as an empty one.
  clock->advanceMilliseconds(500);
  log.Write(10, "two");
  EXPECT_FALSE(fs::exists(logPath) && !read(logPath).empty());
  clock->advanceMilliseconds(500);
  log.Write(10, "three");  // a second after "one": all three go out
  EXPECT_EQ(lines(read(logPath)), 3u);
  // The write before emptied the waiting lines, so "four" starts a new second and stays in memory.
  log.Write(10, "four");
  EXPECT_EQ(lines(read(logPath)), 3u);
  log.Flush();
  EXPECT_EQ(lines(read(logPath)), 4u);
  log.Write(10, "five");
  log.SetDelay(false);  // switching it off writes what waits
  EXPECT_EQ(lines(read(logPath)), 5u);
}

TEST_F(ServerLoggerTest, DelayedLinesGoOutWhenTheClockIsSetBack) {
  // Local time steps back an hour when summer time ends; waiting lines must
  // not be held until the clock has caught up with them again.
  ServerLogger log(clock);
  log.SetDelay(true);
  log.SetFilePath(logPath);
  log.Write(10, "before the change");
  // The second line is stamped 19:15:03.350, before the waiting one at 20:15:03.250. Being earlier
  // is enough to send both out.
  clock->advanceMilliseconds(-3600 * 1000 + 100);
  log.Write(10, "after the change");
  EXPECT_EQ(lines(read(logPath)), 2u);
}

TEST_F(ServerLoggerTest, DelayedLinesAreWrittenAtDestructionAndAfter64KiB) {
  {
    ServerLogger log(clock);
    log.SetDelay(true);
    log.SetFilePath(logPath);
    const std::string text(1000, 'x');
    size_t written = 0;
    // The clock stands still here, so only the gathered bytes can cause the write. A line is 29 +
    // 1000 + 1 = 1030 bytes: 63 make 64890, 64 make 65920 and pass 65536.
    while (read(logPath).empty()) {
      log.Write(10, text);
      ++written;
      ASSERT_LT(written, 100u);
    }
    const size_t lineLength = ServerLogger::FormatLine(clock->now(), 10, text).size() + 1;
    EXPECT_GE(written * lineLength, 64u * 1024);
    EXPECT_LT((written - 1) * lineLength, 64u * 1024);
    // Far below 64 KiB again, so only the destructor at the end of this block can write it.
    log.Write(10, "last");
  }
  const std::string text = read(logPath);
  EXPECT_TRUE(text.ends_with("[10] last\n"));
}

TEST_F(ServerLoggerTest, SizeLimitRollsTheFileOver) {
  ServerLogger log(clock);
  log.SetSize(1);
  log.SetFilePath(logPath);
  const std::string text(1000, 'y');
  constexpr size_t kLines = 2500;  // about 2.5 MB
  for (size_t i = 0; i < kLines; ++i) log.Write(10, text);
  const std::string current = read(logPath), previous = read(logPath + ".1");
  EXPECT_LE(current.size(), 1048576u);
  EXPECT_LE(previous.size(), 1048576u);
  EXPECT_GT(previous.size(), 1000000u);
  // Only whole lines in each file; the first file was replaced by the second.
  const size_t perFile = 1048576 / (ServerLogger::FormatLine(clock->now(), 10, text).size() + 1);
  EXPECT_TRUE(current.ends_with("\n"));
  EXPECT_EQ(lines(previous), perFile);
  EXPECT_EQ(lines(current), kLines - 2 * perFile);
  EXPECT_FALSE(fs::exists(logPath + ".2"));
  // Sizes outside 1..600 are taken as the nearest end.
  log.SetSize(0);
  log.SetSize(100000);
}

TEST_F(ServerLoggerTest, UnusablePathsWriteNothingAndRecover) {
  ServerLogger log(clock);
  log.Write(10, "no path yet");
  log.SetFilePath((dir / "missing" / "x.log").string());
  log.Write(10, "folder missing");
  // The logger does not create folders on the way to its file.
  EXPECT_FALSE(fs::exists(dir / "missing"));
  log.SetFilePath("");
  log.Write(10, "empty path");
  log.SetFilePath(logPath);
  log.Write(10, "works");
  // Of the four lines only the last had a usable path; the earlier ones are not kept for later.
  EXPECT_EQ(lines(read(logPath)), 1u);
  // An existing log is appended to.
  ServerLogger again(clock);
  again.SetFilePath(logPath);
  again.Write(10, "appended");
  EXPECT_EQ(lines(read(logPath)), 2u);
}

}  // namespace
}  // namespace varnel
