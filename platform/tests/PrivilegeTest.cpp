/*
 * Checks the answers given for Windows privilege names: the manage-volume privilege can be
 * switched on and off, other known names are reported as not held, and the rest as unknown.
 * enablePrivilege is true just where switching on gives Done.
 */
#include "platform/Privilege.h"

#include <gtest/gtest.h>

namespace varnel::platform {
namespace {

TEST(PrivilegeTest, ManageVolumeSucceedsBothWaysInAnyCase) {
  for (const char* name : {"SeManageVolumePrivilege", "semanagevolumeprivilege", "SEMANAGEVOLUMEPRIVILEGE"}) {
    EXPECT_EQ(setProcessPrivilege(name, true), PrivilegeResult::Done) << name;
    EXPECT_EQ(setProcessPrivilege(name, false), PrivilegeResult::Done) << name;
    EXPECT_TRUE(enablePrivilege(name));
  }
}

TEST(PrivilegeTest, OtherKnownNamesAreNotHeldAndUnknownNamesFail) {
  EXPECT_EQ(setProcessPrivilege("SeDebugPrivilege", true), PrivilegeResult::NotHeld);
  EXPECT_EQ(setProcessPrivilege("sebackupprivilege", false), PrivilegeResult::NotHeld);
  EXPECT_FALSE(enablePrivilege("SeShutdownPrivilege"));
  // Apart from case the whole name must match: a prefix or a trailing space makes it unknown.
  for (const char* name : {"", "SeManageVolume", "SeManageVolumePrivilege ", "NoSuchPrivilege"}) {
    EXPECT_EQ(setProcessPrivilege(name, true), PrivilegeResult::UnknownName) << '"' << name << '"';
    EXPECT_FALSE(enablePrivilege(name));
  }
}

}  // namespace
}  // namespace varnel::platform
