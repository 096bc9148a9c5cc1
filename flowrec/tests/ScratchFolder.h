#pragma once

#include <filesystem>
#include <string>

#include "platform/tests/ScratchDir.h"

namespace varnel::testing {

// A scratch folder whose path() ends with "/", so recording names can be
// appended directly.
class ScratchFolder {
 public:
  std::string path() const { return dir_.path().string() + "/"; }
  std::string file(const std::string& name) const { return path() + name; }

  static void write(const std::string& path, const std::string& bytes) { ScratchDir::write(path, bytes); }
  static bool exists(const std::string& path) { return std::filesystem::exists(path); }
  static std::uintmax_t size(const std::string& path) {
    std::error_code ec;
    const auto s = std::filesystem::file_size(path, ec);
    return ec ? 0 : s;
  }

 private:
  ScratchDir dir_{"varnel-rec-"};
};

}  // namespace varnel::testing
