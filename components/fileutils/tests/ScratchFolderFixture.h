#pragma once

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>

namespace varnel::testing {

// A test with a fresh folder of its own (named after the prefix and the
// process), removed afterwards, and whole-file reads and writes in it.
class ScratchFolderFixture : public ::testing::Test {
 protected:
  explicit ScratchFolderFixture(std::string prefix) : prefix_(std::move(prefix)) {}

  void SetUp() override {
    dir = std::filesystem::temp_directory_path() / (prefix_ + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  std::string path(const std::string& name) const { return (dir / name).string(); }

  static void write(const std::string& p, const std::string& content) { std::ofstream(p, std::ios::binary) << content; }
  static std::string read(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  std::filesystem::path dir;

 private:
  std::string prefix_;
};

}  // namespace varnel::testing
