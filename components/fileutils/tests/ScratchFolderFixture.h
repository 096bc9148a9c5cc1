#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/tests/ScratchDir.h"

namespace varnel::testing {

// A test with a fresh folder of its own (its name starting with the
// prefix), removed afterwards, and whole-file reads and writes in it.
class ScratchFolderFixture : public ::testing::Test {
 protected:
  explicit ScratchFolderFixture(const std::string& prefix) : scratch(prefix) {}

  std::string path(const std::string& name) const { return scratch.file(name); }

  static void write(const std::string& p, const std::string& content) { ScratchDir::write(p, content); }
  static std::string read(const std::string& p) { return ScratchDir::read(p); }

  ScratchDir scratch;
  const std::filesystem::path& dir = scratch.path();
};

}  // namespace varnel::testing
