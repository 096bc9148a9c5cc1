// General settings and the logger's settings as read from the hive.

#include "server/process/ServerSettings.h"

#include <errno.h>
#include <gtest/gtest.h>

#include "server/process/tests/ServerTestSupport.h"

namespace varnel::testing {
namespace {

// Each case puts one value into a fresh ServerHome, so no case sees another's values. A number
// outside its range takes the fallback, not the nearest limit: LogSize 0 gives 10, not 1, and
// ListenPort 65536 gives 8765 while 65535 is kept.
TEST(ServerSettings, NumbersOutOfRangeOrNotNumbersGiveTheirFallbacks) {
  struct Case {
    const char* name;
    const char* value;  // nullptr: missing
    int32_t expected;
  };
  const Case cases[] = {
      {"DebugLevel", "300", 6},       {"DebugLevel", "0", 0},         {"DebugLevel", "-1", 6},
      {"DebugLevel", nullptr, 6},     {"LogSize", "0", 10},           {"LogSize", "600", 600},
      {"LogSize", "abc", 10},         {"ListenPort", "0", 8765},      {"ListenPort", "65536", 8765},
      {"ListenPort", "65535", 65535}, {"MaxOutBuffer", "1000001", 0}, {"MaxOutBuffer", "1000000", 1000000},
  };
  for (const Case& c : cases) {
    ServerHome home;
    // Has to come before the case's own value, since a ListenPort case writes the same setting.
    home.reg().Registry_Set(kRoot, "ListenPort", "");  // the home's own port out of the way
    home.set("", c.name, c.value ? c.value : "");      // empty reads as missing
    const LogSettings log = LogSettings::read(home.reg());
    ServerSettings settings;
    settings.LoadConfiguration(home.reg());
    const std::string name = c.name;
    // A name without a branch here is compared with MaxOutBuffer, so a case for another setting
    // needs its own branch.
    const int32_t got = name == "DebugLevel"   ? log.level
                        : name == "LogSize"    ? log.size
                        : name == "ListenPort" ? settings.ListenPort
                                               : settings.MaxOutBuffer;
    EXPECT_EQ(got, c.expected) << c.name << "=" << (c.value ? c.value : "(missing)");
  }
}

// Flags are compared as text, not parsed: "01" is off although it reads as the number one. The
// nullptr case writes nothing and so checks the defaults of both flags.
TEST(ServerSettings, FlagsAreOnOnlyForExactlyOne) {
  for (const auto& [value, on] : std::vector<std::pair<const char*, bool>>{
           {"1", true}, {"0", false}, {"01", false}, {"yes", false}, {nullptr, false}}) {
    ServerHome home;
    if (value) {
      home.set("", "LogDelay", value);
      home.set("", "DisableFastPrealloc", value);
    }
    EXPECT_EQ(LogSettings::read(home.reg()).delay, on) << (value ? value : "(missing)");
    ServerSettings settings;
    settings.LoadConfiguration(home.reg());
    EXPECT_EQ(settings.DisableFastPrealloc, on);
  }
}

TEST(ServerSettings, PathsDefaultUnderTheProgramFolderAndAreTakenAsWritten) {
  ServerHome home;
  ::setenv("VARNEL_HOME", home.path().c_str(), 1);
  // Named after the running program, here the test binary.
  EXPECT_EQ(LogSettings::read(home.reg()).path, home.path() + "/" + program_invocation_short_name + ".log");
  ServerSettings settings;
  settings.LoadConfiguration(home.reg());
  EXPECT_EQ(settings.ArchPath, home.path() + "/Archieve/");
  home.set("", "ArchPath", "/srv/archive");
  home.set("", "LogPath", "/var/log/v.log");
  // Loading into the same object again shows that a second load replaces the default ArchPath; the
  // path written without a trailing slash gets none added.
  settings.LoadConfiguration(home.reg());
  EXPECT_EQ(settings.ArchPath, "/srv/archive");
  EXPECT_EQ(LogSettings::read(home.reg()).path, "/var/log/v.log");
}

// 10.46 MB goes to 10.5 and then down to the even 10, while 11.46 MB goes to 11.5 and then up to
// the even 12.
TEST(ServerSettings, DiskMegabytesRoundHalvesToEven) {
  EXPECT_EQ(BytesToRoundedMB(10485760000ULL), 10000);
  EXPECT_EQ(BytesToRoundedMB(static_cast<uint64_t>(10.46 * 1048576)), 10);
  EXPECT_EQ(BytesToRoundedMB(static_cast<uint64_t>(11.46 * 1048576)), 12);
  EXPECT_EQ(BytesToRoundedMB(0), 0);
}

TEST(ServerSettings, DiskSpaceOfAFolderAndOfNothing) {
  ServerHome home;
  // The real figures depend on the machine, so only their relation is checked. Two failures of -1
  // would pass here; the check against 0 rules them out.
  EXPECT_GE(GetDiskTotalMB(home.path()), GetDiskFreeMB(home.path()));
  EXPECT_GE(GetDiskFreeMB(home.path()), 0);
  EXPECT_EQ(GetDiskFreeMB(""), -1);
  EXPECT_EQ(GetDiskTotalMB(""), -1);
}

}  // namespace
}  // namespace varnel::testing
