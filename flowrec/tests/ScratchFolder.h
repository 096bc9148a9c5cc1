#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace varnel::testing {

// A fresh folder under the system's temporary folder, removed afterwards.
// path() ends with "/" so recording names can be appended directly.
class ScratchFolder {
 public:
  ScratchFolder() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "varnel-rec-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    root_ = tmpl;
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  ~ScratchFolder() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  std::string path() const { return root_.string() + "/"; }
  std::string file(const std::string& name) const { return path() + name; }

  static void write(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  }
  static bool exists(const std::string& path) { return std::filesystem::exists(path); }
  static std::uintmax_t size(const std::string& path) {
    std::error_code ec;
    const auto s = std::filesystem::file_size(path, ec);
    return ec ? 0 : s;
  }

 private:
  std::filesystem::path root_;
};

}  // namespace varnel::testing
