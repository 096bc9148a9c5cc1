/*
 * Checks the general settings model without a window. Two tests call its static arithmetic for the
 * used share of a drive and for the archive folder text. The fixture tests run showDrive,
 * setMaintained and SaveSettings against a volume table, settings and a registry file in a scratch
 * folder. The model is built on those same objects, so a test sets up a state in them, calls the
 * model and reads the outcome back from memory and from the registry.
 */
#include "server/windows/GeneralSettingsModel.h"

#include <gtest/gtest.h>

#include "common/RegUtils.h"
#include "components/serverlogger/ServerLogger.h"
#include "flowrec/tests/ScratchFolder.h"
#include "server/process/ServerProcess.h"
#include "server/process/ServerSettings.h"
#include "server/storage/VolumeTable.h"
#include "server/windows/tests/HiveChanges.h"
#include "textfilter/VarnelTextFilter.h"

namespace varnel::testing {
namespace {

// Ends in a backslash so that a subkey can be appended directly, as in kRoot + "Volume\\".
const std::string kRoot = "Software\\Brenvik\\Varnel2\\";

class GeneralSettingsModelTest : public ::testing::Test {
 protected:
  // The tests count on the first drive they ask for getting index 1.
  GeneralSettingsModelTest() { volumes.reset(); }

  // Members are built in this order and destroyed in reverse: the folder must exist before the
  // registry file in it, and the model comes last because it is built from volumes, settings and
  // reg.
  ScratchFolder folder;
  RegUtils reg{std::filesystem::path(folder.file("registry.hive"))};
  ServerLogger logger;
  VarnelTextFilter textFilter;
  ServerProcess process{logger, textFilter, reg, false, nullptr};
  VolumeTable volumes{process};
  ServerSettings settings;
  GeneralSettingsModel model{volumes, settings, reg};
};

TEST(GeneralSettingsArithmeticTest, UsedShare) {
  struct Case {
    int32_t free, total, used;
  };
  // The free share is rounded to a whole percent, halves to even, and taken from 100: 15 of 1000
  // is 1.5 %, rounds to 2 and gives 98. A negative free space, or a total of 0 or less, gives 0
  // used.
  const std::vector<Case> cases = {
      {300, 1000, 70}, {0, 1000, 100}, {1000, 1000, 0}, {1, 1000, 100},  // 0.1 % free rounds to 0
      {5, 1000, 100},                                                    // 0.5 rounds to even 0
      {15, 1000, 98},                                                    // 1.5 rounds to even 2
      {25, 1000, 98},                                                    // 2.5 rounds to even 2
      {2000, 1000, 0},                                                   // kept within 0..100
      {-1, 1000, 0},   {300, 0, 0},    {300, -1, 0},    {1, 3, 67},
  };
  for (const auto& c : cases)
    EXPECT_EQ(GeneralSettingsModel::UsedPercent(c.free, c.total), c.used) << c.free << "/" << c.total;
}

TEST(GeneralSettingsArithmeticTest, ArchiveFolder) {
  struct Case {
    std::string typed;
    std::string path;
    bool ok;
  };
  // A typed folder must start with "/" and gets one final "/" unless it has it. The text comes in
  // as UTF-8 and the path leaves in the code page, so the two bytes C3 BC become the single byte
  // FC; a character without a code page byte is refused.
  const std::vector<Case> cases = {
      {"/srv/arch", "/srv/arch/", true},
      {"/srv/arch/", "/srv/arch/", true},
      {"/", "/", true},
      {"/s\xC3\xBC", "/s\xFC/", true},
      {"", "", false},
      {"arch/", "", false},
      {"C:\\Arch\\", "", false},
      {"/\xE4\xB8\xAD", "", false},
  };
  for (const auto& c : cases) {
    const auto f = GeneralSettingsModel::ArchiveFolder(c.typed);
    EXPECT_EQ(f.problem.empty(), c.ok) << c.typed;
    if (c.ok) {
      EXPECT_EQ(f.path, c.path) << c.typed;
    }
  }
}

TEST_F(GeneralSettingsModelTest, ReserveSwitchesOnAndOffByItsSign) {
  // An unknown drive is added with the next index, counted from 1, and asking again returns the
  // same index.
  const int32_t i = model.VolumeIndex("/data");
  EXPECT_EQ(i, 1);
  EXPECT_EQ(model.VolumeIndex("/data"), 1);
  EXPECT_EQ(model.VolumeIndex("/"), 2);
  volumes.record(i).ReserveMB = 500;
  auto v = model.showDrive("/data", 300, 1000);
  EXPECT_EQ(v.used, 70);
  EXPECT_EQ(v.reserve, "500");
  EXPECT_TRUE(v.maintained);
  // Switching off negates the reserve instead of clearing it, so the amount survives: 500 becomes
  // -500, is still shown as "500", and turns back into 500 when switched on.
  model.setMaintained("/data", false);
  EXPECT_EQ(volumes.record(i).ReserveMB, -500);
  // Unknown space, passed as -1, leaves the bar at 0 but does not hide the reserve.
  v = model.showDrive("/data", -1, -1);
  EXPECT_EQ(v.reserve, "500");
  EXPECT_FALSE(v.maintained);
  EXPECT_EQ(v.used, 0);
  model.setMaintained("/data", true);
  EXPECT_EQ(volumes.record(i).ReserveMB, 500);
  // Reserve 0: the box is off; switching it on leaves 0.
  EXPECT_FALSE(model.showDrive("/", 1, 2).maintained);
  model.setMaintained("/", true);
  EXPECT_EQ(volumes.record(2).ReserveMB, 0);
}

TEST_F(GeneralSettingsModelTest, SaveWritesEveryDriveAndTheFolderInOneChange) {
  model.VolumeIndex("/data");
  // This drive is never the one passed to SaveSettings below, yet its -500 has to reach the
  // registry too.
  volumes.record(1).ReserveMB = -500;
  model.VolumeIndex("/");
  HiveChanges changes(folder.file("registry.hive"));
  std::string shown;
  struct Case {
    bool maintained;
    std::string typed;
    int32_t stored;
  };
  // Box on: the typed reserve, -9999..9999 else 0; box off: left as it is.
  const std::vector<Case> cases = {
      {true, "750", 750}, {true, "-50", -50}, {true, "10000", 0},
      {true, "abc", 0},   {false, "123", 0},  {true, "9999", 9999},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(model.SaveSettings("/", c.maintained, c.typed, "/srv/arch", shown), "");
    EXPECT_EQ(reg.Registry_Get(kRoot + "Volume\\", "/", ""), std::to_string(c.stored)) << c.typed;
    EXPECT_EQ(volumes.record(2).ReserveMB, c.stored);
    // Read once per save, so each count covers that save alone.
    EXPECT_EQ(changes.count(), 1);
  }
  EXPECT_EQ(reg.Registry_Get(kRoot + "Volume\\", "/data", ""), "-500");
  EXPECT_EQ(reg.Registry_Get(kRoot, "ArchPath", ""), "/srv/arch/");
  EXPECT_EQ(settings.ArchPath, "/srv/arch/");
  EXPECT_EQ(shown, "/srv/arch/");
  // A drive first seen now is written with 0.
  ASSERT_EQ(model.SaveSettings("/mnt/new", false, "", "/srv/arch/", shown), "");
  EXPECT_EQ(reg.Registry_Get(kRoot + "Volume\\", "/mnt/new", ""), "0");
}

TEST_F(GeneralSettingsModelTest, ARefusedFolderChangesNothing) {
  settings.ArchPath = "/old/";
  model.VolumeIndex("/");
  // The folder is checked before the reserve is taken over: otherwise the typed "200" would
  // replace this 100.
  volumes.record(1).ReserveMB = 100;
  HiveChanges changes(folder.file("registry.hive"));
  std::string shown;
  for (const char* typed : {"", "relative/arch"}) {
    EXPECT_NE(model.SaveSettings("/", true, "200", typed, shown), "") << typed;
    EXPECT_EQ(shown, typed);
  }
  EXPECT_EQ(changes.count(), 0);
  EXPECT_EQ(volumes.record(1).ReserveMB, 100);
  EXPECT_EQ(settings.ArchPath, "/old/");
  // "/old/" was only set in memory, so the fallback shows that no folder was written.
  EXPECT_EQ(reg.Registry_Get(kRoot, "ArchPath", "<none>"), "<none>");
}

}  // namespace
}  // namespace varnel::testing
