/*
 * Finds the program's name and folder from the kernel's link to the running executable, with an
 * environment variable that can override the folder.
 */
#include "platform/ProgramFolder.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace varnel::platform {
namespace {

// The running executable's path; empty when it cannot be read.
std::string executablePath() {
  char buf[4096];
  // readlink writes no terminating zero, so the string is built from the returned length.
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n <= 0 ? std::string() : std::string(buf, static_cast<std::size_t>(n));
}

}  // namespace

std::string executableFolder() {
  const std::string exe = executablePath();
  const auto slash = exe.rfind('/');
  // "/opt/Srv" gives "/opt"; for "/Srv" the slash is at 0 and the root itself is the folder.
  return slash == std::string::npos || slash == 0 ? "/" : exe.substr(0, slash);
}

std::string programName() { return std::filesystem::path(executablePath()).stem().string(); }

std::string programFolder() {
  if (const char* home = std::getenv("VARNEL_HOME"); home != nullptr && *home != '\0') {
    std::string folder = home;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
  }
  return executableFolder();
}

}  // namespace varnel::platform
