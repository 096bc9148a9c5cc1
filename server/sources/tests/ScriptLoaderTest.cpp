// Script loading: which files are read, what is added, what is logged.

#include "server/sources/ScriptLoader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "scripts/IPCScriptController.h"
#include "scripts/IPCScriptParser.h"
#include "server/service/tests/InProcessServer.h"

namespace varnel::testing {
namespace {

// A script the parser accepts: one port and an empty main, with CRLF line ends.
const char* const kScript = "port 1 p\r\nsub main\r\nend\r\n";

class ScriptLoading : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::create_directories(server.home.file("Scripts")); }

  // Makes the registry entry for a script and, unless text is empty, its file. Empty text lets an
  // entry share a file that is already there, or name a path that the helper itself must not write
  // to.
  void addScript(const std::string& id, const std::string& fileName, const std::string& text) {
    server.home.set("Scripts\\" + id, "Name", "S" + id);
    server.home.set("Scripts\\" + id, "FileName", fileName);
    if (!text.empty()) ScratchFolder::write(server.home.file("Scripts/" + fileName), text);
  }
  // Makes a new controller at each call, so the returned count is that of this load alone and a
  // test can change the registry and load again.
  int load() {
    label = "";
    controller = std::make_unique<IPCScriptController>();
    ScriptLoader loader(server.process, server.home.path() + "/Scripts");
    loader.showLabel = [this](const std::string& t) { label = t; };
    loader.LoadScripts(*controller);
    return controller->threadCount();
  }

  InProcessServer server;
  // Declared after the server, so it is destroyed before it.
  std::unique_ptr<IPCScriptController> controller;
  std::string label;
};

TEST_F(ScriptLoading, ScriptsLoadInOrderUntilOneFailsToParse) {
  addScript("1", "a.txt", kScript);
  addScript("2", "b.txt", "sub main\r\nbogus line\r\nend\r\n");
  addScript("3", "c.txt", kScript);
  // Script 1 stays loaded, script 2 fails to parse, and script 3 is not tried although its file is
  // good.
  EXPECT_EQ(load(), 1);
  ASSERT_TRUE(controller->getThreadById(1));
  EXPECT_EQ(controller->getThreadById(1)->name(), "S1");
  EXPECT_FALSE(controller->getThreadById(2));
  EXPECT_FALSE(controller->getThreadById(3));
  EXPECT_TRUE(server.home.logContains("Scripts configuration error. Error parsing script file. "));
  EXPECT_EQ(label.rfind("Scripts configuration error. Error parsing script file. ", 0), 0u);
}

TEST_F(ScriptLoading, InvalidIdsAndDuplicateIdsStopTheLoad) {
  addScript("7", "a.txt", kScript);
  // Read as a number this is 7 again, so whichever of the two keys comes second is refused.
  addScript("007", "a.txt", "");
  EXPECT_EQ(load(), 1);
  EXPECT_TRUE(server.home.logHas("Scripts configuration error. Failed to add new script thread. Script id = 7"));
  // In text order the keys are 0, 007, 1000001, 7: the id out of range is reported as -1 and ends
  // the load before 7 is reached.
  server.home.reg().Registry_Set(kRoot + "Scripts\\1000001", "FileName", "a.txt");
  server.home.set("Scripts\\0", "FileName", "a.txt");
  EXPECT_EQ(load(), 2);  // "0" and "007" in key order, then the refused id
  EXPECT_TRUE(server.home.logHas("Scripts configuration error. Invalid script id: -1"));
}

TEST_F(ScriptLoading, OnlyPlainNamesOfRegularFilesWithinTheParsersBoundAreRead) {
  ScratchFolder::write(server.home.file("outside.txt"), kScript);
  std::filesystem::create_directories(server.home.file("Scripts/dir"));
  ::symlink(server.home.file("outside.txt").c_str(), server.home.file("Scripts/link.txt").c_str());
  {
    std::ofstream big(server.home.file("Scripts/big.txt"), std::ios::binary);
    // One byte written at offset kMaxScriptBytes makes the file kMaxScriptBytes + 1 bytes long,
    // just over the bound, without writing the bytes before it.
    big.seekp(static_cast<std::streamoff>(IPCScriptParser::kMaxScriptBytes));
    big.put('\n');
  }
  ScriptLoader loader(server.process, server.home.path() + "/Scripts");
  for (const std::string& name :
       std::vector<std::string>{"", ".", "..", "../outside.txt", "dir", "dir/../../outside.txt", "link.txt", "big.txt",
                                "a\\b", "c:d", std::string("x\ny"), "missing.txt"}) {
    // Filled beforehand to show that a refused read clears data instead of leaving the old text
    // for the caller to parse.
    std::string data = "left over", error;
    EXPECT_NE(loader.readScriptFile(name, data, error), 0) << name;
    EXPECT_TRUE(data.empty()) << name;
    EXPECT_FALSE(error.empty()) << name;
  }
  ScratchFolder::write(server.home.file("Scripts/ok.txt"), kScript);
  std::string data, error;
  EXPECT_EQ(loader.readScriptFile("ok.txt", data, error), 0);
  EXPECT_EQ(data, kScript);

  // The file exists and holds a good script, so a count of 0 shows that the name was refused. 22
  // is EINVAL.
  addScript("1", "../outside.txt", "");
  EXPECT_EQ(load(), 0);
  EXPECT_TRUE(server.home.logContains("Scripts configuration error. Error reading script file. 22 - "));
}

TEST_F(ScriptLoading, NoScriptsKeyLoadsNothingAndLogsNothing) {
  EXPECT_EQ(load(), 0);
  EXPECT_FALSE(server.home.logContains("Scripts configuration error"));
}

}  // namespace
}  // namespace varnel::testing
