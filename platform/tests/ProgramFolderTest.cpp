/*
 * Checks where the program looks for its folder: VARNEL_HOME if it has a value, otherwise the
 * folder of the running executable. The tests change the process environment, so each change sits
 * in a block whose HomeVariable undoes it at the end.
 */
#include "platform/ProgramFolder.h"

#include <errno.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace varnel::platform {
namespace {

// Sets VARNEL_HOME for one test and puts the old value back.
class HomeVariable {
 public:
  explicit HomeVariable(const char* value) {
    // Copied into a string, because the pointer from getenv may no longer hold once setenv changes
    // the variable.
    if (const char* old = std::getenv("VARNEL_HOME")) saved_ = old;
    if (value)
      ::setenv("VARNEL_HOME", value, 1);
    else
      ::unsetenv("VARNEL_HOME");
  }
  ~HomeVariable() {
    // An empty optional means the variable was unset, which is restored differently from a
    // variable set to an empty text.
    if (saved_)
      ::setenv("VARNEL_HOME", saved_->c_str(), 1);
    else
      ::unsetenv("VARNEL_HOME");
  }
  HomeVariable(const HomeVariable&) = delete;
  HomeVariable& operator=(const HomeVariable&) = delete;

 private:
  std::optional<std::string> saved_;
};

TEST(ProgramFolder, IsTheHomeVariableWithoutTrailingSlash) {
  {
    HomeVariable home("/srv/varnel/");
    EXPECT_EQ(programFolder(), "/srv/varnel");
  }
  {
    HomeVariable home("/srv/varnel");
    EXPECT_EQ(programFolder(), "/srv/varnel");
  }
}

TEST(ProgramFolder, IsTheExecutablesFolderWhenTheHomeIsUnsetOrEmpty) {
  const std::string exeFolder = std::filesystem::read_symlink("/proc/self/exe").parent_path().string();
  EXPECT_EQ(executableFolder(), exeFolder);
  {
    HomeVariable home(nullptr);
    EXPECT_EQ(programFolder(), exeFolder);
  }
  {
    // An empty value counts as unset and does not yield an empty folder.
    HomeVariable home("");
    EXPECT_EQ(programFolder(), exeFolder);
  }
}

TEST(ProgramFolder, ProgramNameIsTheRunningFilesName) {
  // Started by its own name without an extension, the file's name is the
  // command's.
  EXPECT_EQ(programName(), program_invocation_short_name);
  EXPECT_FALSE(programName().empty());
}

}  // namespace
}  // namespace varnel::platform
