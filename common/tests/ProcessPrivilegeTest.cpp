/*
 * Runs SetProcessPrivilege through a table of Windows privilege names and checks the result
 * together with the exact error text.
 */
#include "common/ProcessPrivilege.h"

#include <gtest/gtest.h>

namespace varnel {
namespace {

TEST(ProcessPrivilegeTest, Outcomes) {
  struct Case {
    const char* name;
    bool enable;
    bool ok;
    const char* error;
  };
  const Case cases[] = {
      {"SeManageVolumePrivilege", true, true, ""},
      {"SeManageVolumePrivilege", false, true, ""},
      {"SeDebugPrivilege", true, false, "The token does not have the specified privilege. "},
      {"SeNoSuchPrivilege", true, false, "LookupPrivilegeValue error: 1313"},
      {"", true, false, "LookupPrivilegeValue error: 1313"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Filled beforehand because the successful cases expect an empty text, so success has to clear
    // an old message.
    std::string error = "stale";
    EXPECT_EQ(SetProcessPrivilege(c.name, c.enable, error), c.ok);
    EXPECT_EQ(error, c.error);
  }
}

}  // namespace
}  // namespace varnel
