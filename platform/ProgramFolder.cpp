#include "platform/ProgramFolder.h"

#include <unistd.h>

#include <cstdlib>

namespace varnel::platform {

std::string executableFolder() {
  char buf[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "/";
  const std::string exe(buf, static_cast<std::size_t>(n));
  const auto slash = exe.rfind('/');
  return slash == std::string::npos || slash == 0 ? "/" : exe.substr(0, slash);
}

std::string programFolder() {
  if (const char* home = std::getenv("VARNEL_HOME"); home != nullptr && *home != '\0') {
    std::string folder = home;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
  }
  return executableFolder();
}

}  // namespace varnel::platform
